// Points the network printer list at a folder of the test's own (POSIX: the
// configuration folder through XDG_CONFIG_HOME, for this process and the
// programs it starts). On Windows the list is the registry's, so tests there
// use names of their own and take them off again.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace orva::test {

class NetworkListScope {
  public:
    NetworkListScope() {
#ifndef _WIN32
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previous_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
#endif
    }
    ~NetworkListScope() {
#ifndef _WIN32
        if (previous_)
            ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
#endif
    }
    NetworkListScope(const NetworkListScope&) = delete;
    NetworkListScope& operator=(const NetworkListScope&) = delete;
    const std::filesystem::path& folder() const {
        return dir_.path();
    }

  private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

} // namespace orva::test
