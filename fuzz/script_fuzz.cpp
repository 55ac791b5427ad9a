// Any bytes through the script parser, strict and lax, and what the command-line
// tool does with a parsed script short of running it: depths, descriptions and
// the options of its set lines. Files named by send_file are never opened here.
#include <cstdlib>
#include <vector>

#include "common/exception.h"
#include "script/dsl.h"

namespace {
// set lines change options only; the transport is never touched.
class NoTransport final : public orva::common::IPrinterComms {
public:
    NoTransport() : IPrinterComms(1, L"none") {}
    unsigned ReadBlockSize() const override { return 0; }
    void Open() override {}
    void Close() override {}
    uint64_t Write(const uint8_t*, uint64_t, uint32_t) override { std::abort(); }
    uint64_t Read(uint8_t*, uint64_t, uint32_t) override { std::abort(); }
};

void Walk(orva::common::DslCommands& list, orva::common::DslOptions& options,
          NoTransport& transport) {
    for (auto& command : list) {
        (void)command->Describe();
        if (command->type == orva::common::kDslOption) {
            try {
                command->Execute(options, transport);
            } catch (const orva::common::Exception&) {
            }
        }
        if (command->type == orva::common::kDslLoop)
            Walk(static_cast<orva::common::CLoopCommand&>(*command).body, options, transport);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    orva::common::DslFiles files;
    files.read = [](const std::wstring& path) -> orva::Bytes {
        if (path.size() % 3 == 0)
            throw orva::common::Exception("no such file");
        return orva::Bytes(path.size(), 0x1B);
    };
    for (bool strict : {true, false}) {
        try {
            orva::common::DslCommands commands =
                orva::common::ParseScript(input.data(), input.size(), strict, files);
            orva::common::AssignDisplayDepths(commands);
            orva::common::DslOptions options;
            NoTransport transport;
            Walk(commands, options, transport);
        } catch (const orva::common::Exception&) {
        }
    }
    return 0;
}
