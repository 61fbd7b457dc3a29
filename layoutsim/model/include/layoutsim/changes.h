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
// its item, by the distance from the item of the change before when it is
// one of the scene's (their names stay with the scene), else by its name;
// the property by its number (there are a few dozen), or its name; then the
// texts before and after. Numbers are written 7 bits a byte.
class ChangeList {
public:
    ChangeList() = default;
    // Every change the run made: forEachChange(before, after). The list
    // reads the items' names from `before` as long as it lives.
    ChangeList(const FlatScene &before, const SceneState &after);

    // Adds a change whose texts the list keeps.
    void add(const ChangeText &change) { add(change, kNoItem); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Calls each(const ChangeText &) for every change, in order, or for the
    // first `limit`; the texts hold during the call only.
    template <class Each>
    void forEach(Each each, std::size_t limit = kAll) const
    {
        std::size_t item = 0;
        for (const Block &block : blocks_)
            for (const char *at = block.bytes.get(), *end = at + block.used; at < end; --limit) {
                if (limit == 0)
                    return;
                std::string_view texts[4];
                const std::size_t itemForm = readLength(at);
                if (itemForm & 1) {
                    item += itemForm >> 1;
                    texts[0] = scene_->name(item);
                } else {
                    texts[0] = readText(at, itemForm >> 1);
                }
                const std::size_t property = readLength(at);
                texts[1] = property == kNamedProperty ? std::string_view(properties_[readLength(at)])
                                                      : readText(at, property - 1);
                texts[2] = readText(at, readLength(at));
                texts[3] = readText(at, readLength(at));
                each(ChangeText{texts[0], texts[1], texts[2], texts[3]});
            }
    }

private:
    static constexpr std::size_t kNamedProperty = 0, kNoItem = static_cast<std::size_t>(-1), kAll = kNoItem;
    void add(const ChangeText &change, std::size_t item);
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
    static std::string_view readText(const char *&at, std::size_t length)
    {
        std::string_view text(at, length);
        at += length;
        return text;
    }
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0, capacity = 0;
    };
    const FlatScene *scene_ = nullptr;
    std::size_t lastItem_ = 0;  // the item of the last change named by its place
    std::vector<Block> blocks_;
    std::vector<std::string> properties_;  // by number
    std::size_t count_ = 0;
};

}  // namespace sim
