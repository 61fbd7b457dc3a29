// The pieces both reports share: the buffered writer they go out through and
// the two views of a run they read (RunResult, or a flat run beside its
// scene). Private to the report sources.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "layoutsim/report.h"

namespace sim::report_detail {

// ---- reports of any size -------------------------------------------------
//
// Both reports are written as they are made, through a buffer of their own,
// from a view of the run: RunResult, or a flat run beside its scene.

// A view's lists are gone through whole unless a limit is given: the text
// report reads only the rows it shows.
inline constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// Bytes that display as themselves: printable ASCII. Eight at a time: a
// byte below 0x20 borrows into its top bit, one of 0x7F or more has it set
// or carries into it.
inline bool plainText(std::string_view bytes)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, bytes.data() + i, 8);
        if ((((x - 0x20 * kOnes) & ~x) | x | (x + kOnes)) & kTops)
            return false;
    }
    for (; i < bytes.size(); ++i)
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F)
            return false;
    return true;
}

// Reports go out in buffers of 256 KB.
class Writer {
public:
    explicit Writer(std::ostream &out) : out_(out), buffer_(new char[kSize]), at_(buffer_.get()), end_(at_ + kSize) {}
    ~Writer() { flush(); }
    Writer(const Writer &) = delete;

    Writer &operator<<(std::string_view text)
    {
        if (text.size() > kSize / 2) {
            flush();
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            return *this;
        }
        char *at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        at_ = at + text.size();
        return *this;
    }
    Writer &operator<<(const char *text) { return *this << std::string_view(text); }
    Writer &operator<<(const std::string &text) { return *this << std::string_view(text); }
    Writer &operator<<(char c)
    {
        *room(1) = c;
        ++at_;
        return *this;
    }
    template <class Number, std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, char> &&
                                                 !std::is_same_v<Number, bool>,
                                             int> = 0>
    Writer &operator<<(Number n)
    {
        char *at = room(24);
        at_ = std::to_chars(at, at + 24, n).ptr;
        return *this;
    }
    // Text as the reports show the module's bytes.
    Writer &display(std::string_view bytes)
    {
        return plainText(bytes) ? *this << bytes : *this << displayText(bytes).text;
    }
    // Space for n bytes (at most half a buffer) at the returned place; the
    // caller writes them and moves the end with done().
    char *room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - at_) < n)
            flush();
        return at_;
    }
    void done(char *end) { at_ = end; }
    void flush()
    {
        out_.write(buffer_.get(), at_ - buffer_.get());
        at_ = buffer_.get();
    }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 18;
    std::ostream &out_;
    std::unique_ptr<char[]> buffer_;
    char *at_, *end_;
};

// Columns of text as it stands, and of the module's bytes as the reports show them.
inline std::size_t widthOf(std::string_view text) { return plainText(text) ? text.size() : displayWidth(text); }
inline std::size_t shownWidth(std::string_view bytes)
{
    return plainText(bytes) ? bytes.size() : displayWidth(displayText(bytes).text);
}

// What both views read the same way from the run they hold.
template <class Run>
class RunFields {
public:
    explicit RunFields(const Run &run) : run_(run) {}
    const std::vector<DialogRecord> &dialogs() const { return run_.dialogs; }
    const std::vector<std::string> &violations() const { return run_.violations; }
    const std::string &scriptError() const { return run_.scriptError; }
    int result() const { return run_.result; }

protected:
    const Run &run_;
};

// What the reports read of a run that RunResult holds.
class ResultView : public RunFields<RunResult> {
public:
    explicit ResultView(const RunResult &run) : RunFields(run), changes_(run.changes()) {}
    std::size_t commands() const { return run_.transcript.size(); }
    std::size_t rejected() const
    {
        std::size_t n = 0;
        for (const auto &c : run_.transcript)
            n += c.accepted ? 0 : 1;
        return n;
    }
    template <class Each>
    void forEachCommand(Each each, std::size_t limit = kAll) const
    {
        for (std::size_t k = 0; k < run_.transcript.size() && k < limit; ++k)
            each(std::string_view(run_.transcript[k].text), run_.transcript[k].accepted);
    }
    std::size_t changes() const { return changes_.size(); }
    template <class Each>
    void forEachChange(Each each, std::size_t limit = kAll) const
    {
        for (std::size_t k = 0; k < changes_.size() && k < limit; ++k) {
            const Change &c = changes_[k];
            each(ChangeText{c.item, c.property, c.before, c.after});
        }
    }
    bool restored() const { return run_.selectionRestored(); }
    std::size_t selected(bool after) const { return (after ? run_.after : run_.before).selection.size(); }
    // The k-th name of the selection before or after the run: "?" for an
    // entry past the items.
    std::string_view selectedName(bool after, std::size_t k) const
    {
        const Scene &s = after ? run_.after : run_.before;
        const std::size_t index = s.selection[k];
        return index < s.items.size() ? std::string_view(s.items[index].name) : std::string_view("?");
    }
    template <class Each>
    void forEachSelected(bool after, Each each) const
    {
        for (std::size_t k = 0; k < selected(after); ++k)
            each(selectedName(after, k));
    }

private:
    std::vector<Change> changes_;
};

// The same of a run on a flat scene, its changes found once beside it.
class FlatView : public RunFields<FlatRun> {
public:
    FlatView(const FlatScene &before, const FlatRun &run, const ChangeList &changes)
        : RunFields(run), before_(before), changes_(changes)
    {}
    std::size_t commands() const { return run_.commands.size(); }
    std::size_t rejected() const { return run_.commands.rejected(); }
    template <class Each>
    void forEachCommand(Each each, std::size_t limit = kAll) const
    {
        run_.commands.forEach(each, limit);
    }
    std::size_t changes() const { return changes_.size(); }
    template <class Each>
    void forEachChange(Each each, std::size_t limit = kAll) const
    {
        changes_.forEach(each, limit);
    }
    bool restored() const { return run_.selectionRestored(before_); }
    std::size_t selected(bool after) const { return (after ? run_.after : before_.state).selection.size(); }
    std::string_view selectedName(bool after, std::size_t k) const
    {
        return before_.nameOrUnknown((after ? run_.after : before_.state).selection[k]);
    }
    template <class Each>
    void forEachSelected(bool after, Each each) const
    {
        for (std::size_t index : after ? run_.after.selection : before_.state.selection)
            each(before_.nameOrUnknown(index));
    }

private:
    const FlatScene &before_;
    const ChangeList &changes_;
};

}  // namespace sim::report_detail
