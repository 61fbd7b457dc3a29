// The changes of one run on a flat scene, found once: the report's tables,
// the JSON report and the postcondition all read them, and on a million
// items finding them is a pass over every item's state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene.h"

namespace sim {

// Changes as forEachChange gives them, kept in few large blocks: per change
// the four lengths (the property's plus one, or 0 when it goes by its
// number), then the texts; a property name is numbered when first seen
// (there are a few dozen).
class ChangeList {
public:
    ChangeList() = default;
    // Every change the run made: forEachChange(before, after).
    ChangeList(const FlatScene &before, const SceneState &after);

    void add(const ChangeText &change);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Calls each(const ChangeText &) for every change, in order; the texts
    // hold during the call only.
    template <class Each>
    void forEach(Each each) const
    {
        for (const Block &block : blocks_)
            for (const char *at = block.bytes.get(), *end = at + block.used; at < end;) {
                std::size_t lengths[4];
                for (std::size_t &length : lengths)
                    length = readLength(at);
                std::string_view texts[4];
                for (std::size_t f = 0; f < 4; ++f) {
                    if (f == 1 && lengths[1] == kNamedProperty) {
                        texts[1] = properties_[readLength(at)];
                        continue;
                    }
                    if (f == 1)
                        --lengths[1];
                    texts[f] = std::string_view(at, lengths[f]);
                    at += lengths[f];
                }
                each(ChangeText{texts[0], texts[1], texts[2], texts[3]});
            }
    }

private:
    static constexpr std::size_t kNamedProperty = 0;
    static std::size_t readLength(const char *&at)
    {
        std::size_t n = 0;
        for (int shift = 0;; shift += 7) {
            auto byte = static_cast<unsigned char>(*at++);
            n |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (byte < 0x80)
                return n;
        }
    }
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0, capacity = 0;
    };
    std::vector<Block> blocks_;
    std::vector<std::string> properties_;  // by number
    std::size_t count_ = 0;
};

}  // namespace sim
