#include "layoutsim/changes.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

char *writeLength(char *at, std::size_t n)
{
    for (; n >= 0x80; n >>= 7)
        *at++ = static_cast<char>((n & 0x7F) | 0x80);
    *at++ = static_cast<char>(n);
    return at;
}

}  // namespace

ChangeList::ChangeList(const FlatScene &before, const SceneState &after)
{
    forEachChange(before, after, [this](const ChangeText &c) { add(c); });
}

void ChangeList::add(const ChangeText &change)
{
    // A name seen before is kept by its number; a new one is numbered while
    // numbers fit in one byte.
    std::size_t property = properties_.size();
    for (std::size_t i = 0; i < properties_.size(); ++i)
        if (properties_[i] == change.property) {
            property = i;
            break;
        }
    if (property == properties_.size() && properties_.size() < 0x80)
        properties_.emplace_back(change.property);
    const bool named = property < properties_.size();

    const std::string_view texts[4] = {change.item, named ? std::string_view() : change.property, change.before,
                                       change.after};
    std::size_t size = 4 * 10 + 1;
    for (std::string_view t : texts)
        size += t.size();
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
        Block block;
        block.capacity = std::max(kBlockSize, size);
        block.bytes.reset(new char[block.capacity]);
        blocks_.push_back(std::move(block));
    }
    Block &block = blocks_.back();
    char *at = block.bytes.get() + block.used;
    for (std::size_t f = 0; f < 4; ++f)
        at = writeLength(at, f != 1 ? texts[f].size() : named ? kNamedProperty : texts[f].size() + 1);
    for (std::size_t f = 0; f < 4; ++f) {
        if (f == 1 && named) {
            *at++ = static_cast<char>(property);
            continue;
        }
        std::memcpy(at, texts[f].data(), texts[f].size());
        at += texts[f].size();
    }
    block.used = static_cast<std::size_t>(at - block.bytes.get());
    ++count_;
}

}  // namespace sim
