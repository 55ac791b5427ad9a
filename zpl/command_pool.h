// The memory that ZPL command objects live in.
//
// A large file gives hundreds of thousands of small commands, built one after
// another and freed together. One heap block each made the heap the larger part
// of reading a file, and the freed heap went back to the system, so the next
// file started on fresh pages. Commands are carved instead, one after another,
// from slabs of 64 KiB; a slab is reused once every command in it is gone, and
// the empty slabs (up to a bound) are kept for the next file, whose commands
// then land on pages that are already there.
#pragma once

#include <cstddef>

namespace TmZpl {

// Room for one command of `size` bytes (16-byte aligned). Throws std::bad_alloc.
void* AllocateCommand(std::size_t size);
// Gives back what AllocateCommand returned for that size. Any thread may free
// what another allocated.
void FreeCommand(void* p, std::size_t size) noexcept;

// False in the sanitizer builds, where every command is a heap block of its own.
bool CommandsPooled();
// The empty slabs kept for reuse, and the most that are kept.
std::size_t CachedCommandSlabs();
constexpr std::size_t kMostCachedCommandSlabs = 512; // 32 MiB: a file of some 400,000 commands

} // namespace TmZpl
