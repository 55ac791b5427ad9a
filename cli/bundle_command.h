// tm7xx bundle: the support bundle, as the utility's "Save Support Bundle..."
// writes it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bundle/support_bundle.h"

namespace orva::cli {

// words are the arguments after "bundle". Without sources the machine's own
// are read. Exit codes: 0 written and every step done, 1 written with a failed
// step (summary.txt lists it) or not written at all, 2 the tool was called
// wrongly.
int RunBundle(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
              const bundle::BundleSources* sources = nullptr);

} // namespace orva::cli
