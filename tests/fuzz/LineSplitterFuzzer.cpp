// The serial reader's line splitter on whatever arrives on COM1, in reads of any size; every line
// takes the readers' card path to the credential store, as the serial reader passes it on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/CredentialStore.h"
#include "service/readers/CardPath.h"
#include "service/readers/LineSplitter.h"
#include "tests/fuzz/ChunkedInput.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// `part` is the end of `whole`.
bool endsWith(const std::string& whole, const std::string& part) {
    return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
}

// A line (or the unfinished tail) as it was sent, `sent`, came out as `received`: unchanged when
// it fits the pending limit, otherwise its newest kMaxPendingLineBytes bytes at least.
bool keptNewestBytes(const std::string& sent, const std::string& received) {
    return endsWith(sent, received) && received.size() >= std::min(sent.size(), kMaxPendingLineBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ChunkedInput input(data, size);

    PendingInput pending("line");
    ErrorBudget fullQueue("full queues");
    std::vector<std::string> lines;
    input.forEachRead([&](const DataBuffer& read) {
        // One time for every read: how the stream is cut must not drop anything as stale.
        splitLines(pending, read, PendingInput::Clock::time_point{}, fullQueue, [&](const DataBuffer& line) {
            lines.push_back(line.toString());
            CardPath::take(lines.back(), "serial port", CardText::LegacyForm::json);
        });
        FUZZ_CHECK(pending.bytes().size() <= kMaxPendingLineBytes);
        FUZZ_CHECK(std::find(pending.bytes().begin(), pending.bytes().end(), '\n') == pending.bytes().end());
    });
    const std::string buffer(pending.bytes().begin(), pending.bytes().end());
    CredentialStore::reset();

    // The stream's own lines, cut at every line feed, and the unfinished tail after the last one.
    const std::string stream(input.stream().begin(), input.stream().end());
    std::vector<std::string> sent;
    std::size_t start = 0;
    for (std::size_t feed = stream.find('\n'); feed != std::string::npos; feed = stream.find('\n', start)) {
        sent.push_back(stream.substr(start, feed - start));
        start = feed + 1;
    }
    FUZZ_CHECK(lines.size() == sent.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        FUZZ_CHECK(keptNewestBytes(sent[index], lines[index]));
    }
    FUZZ_CHECK(keptNewestBytes(stream.substr(start), buffer));
    return 0;
}
