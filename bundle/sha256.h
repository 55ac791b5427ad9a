// SHA-256 (FIPS 180-4), for the support bundle's manifest: a customer's copy
// of a bundle can be checked file by file against what was written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orva::bundle {

class Sha256 {
  public:
    Sha256();
    void Update(const uint8_t* data, size_t size);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();
    // Finish as 64 lower-case hex digits.
    std::string FinishHex();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0; // bytes hashed so far
};

} // namespace orva::bundle
