// Any bytes through the tokenizer, the command factory, describe() and apply():
// nothing may read outside the input or crash.
#include <cstring>
#include <map>
#include <string>

#include "zpl/commands.h"

namespace {
// Draws nothing, so apply() runs only the commands' own logic; every text reports the same bounds
// height of 10 and the scale is always 1.0.
class NullCanvas : public TmZpl::IZplCanvas {
public:
    float DotScale() const override { return 1.0f; }
    void SetReverse(bool) override {}
    void SetHalfDensity(bool) override {}
    void SetFont(const std::optional<std::string>&, int32_t, bool, float) override {}
    void DrawTextLine(std::string_view, int32_t, int32_t, float, char) override {}
    void DrawBox(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void DrawEllipse(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void DrawDiagonal(int32_t, int32_t, int32_t, int32_t, int32_t, char) override {}
    void FillBar(float, float, float, float) override {}
    float TextBoundsHeight(std::string_view) override { return 10.0f; }
    void Save() override {}
    void Restore() override {}
    void Translate(float, float) override {}
    void RotateAbout(float, float, float) override {}
};

// Printer memory kept in a std::map, so whatever one command stores, a later command in the same
// input can read back.
class MapStorage : public TmZpl::IStorage {
public:
    // Each write replaces the key's whole value and always succeeds.
    bool Write(std::string_view key, const void* data, size_t size) override {
        auto p = static_cast<const uint8_t*>(data);
        map_[std::string(key)].assign(p, p + size);
        return true;
    }
    // Copies at most size bytes and returns how many. A missing key or a null buffer gives 0, and
    // an 8-byte value read into a 3-byte buffer returns 3.
    size_t Read(std::string_view key, void* buffer, size_t size) override {
        auto it = map_.find(std::string(key));
        if (it == map_.end() || !buffer)
            return 0;
        const size_t n = std::min(size, it->second.size());
        std::memcpy(buffer, it->second.data(), n);
        return n;
    }
    // A missing key reports kMissingSize, so it differs from a stored empty value, which reports
    // 0.
    size_t Size(std::string_view key) override {
        auto it = map_.find(std::string(key));
        return it == map_.end() ? TmZpl::kMissingSize : it->second.size();
    }
    bool Remove(std::string_view key) override { return map_.erase(std::string(key)) != 0; }
    bool Clear() override {
        map_.clear();
        return true;
    }

private:
    std::map<std::string, std::vector<uint8_t>> map_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past its end is caught.
    std::vector<char> input(data, data + size);
    const std::string_view view(input.data(), input.size());
    NullCanvas canvas;
    MapStorage storage;
    // The factory hands out a fresh, empty MapStorage on each call.
    TmZpl::ZplContext context(canvas, storage, [] { return std::make_unique<MapStorage>(); });
    // Commands run in token order on one context, so state left by earlier tokens shapes later
    // ones.
    for (const TmZpl::ZplToken& token : TmZpl::Tokenize(view)) {
        const auto command = TmZpl::MakeZplCommand(token);
        (void)command->describe();
        command->apply(context);
    }
    return 0;
}
