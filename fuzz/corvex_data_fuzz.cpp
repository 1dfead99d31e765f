// The project's persisted tracker data: a Base64 text of a compressed
// big-endian payload. The first input byte picks the layer the rest stands
// for (0 the payload, 1 the compressed bytes, anything else the text itself),
// so the fuzzer reaches the payload reader without having to forge zlib.
// Besides crashes it checks that what reads is written back to the same bytes.

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bridge/bridge_errors.h"
#include "bridge/corvex_data.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Seed(char mode, const QByteArray& bytes) { return std::string(1, mode) + bytes.toStdString(); }

QByteArray Payload(const Trivex::CorvexData& data) {
    return qUncompress(QByteArray::fromBase64(data.asByteArray()));
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    Trivex::CorvexData data;
    seeds.Add("default.bin", Seed(0, Payload(data)));
    data.trackerSize = 0.035;
    data.trackerAspect = 1.5;
    for (int t = 0; t < 3; t++) {
        CorvexLib::AutoTracker tracker;
        tracker.type = t;
        tracker.error = 0.25 * t;
        for (int k = 0; k < t + 1; k++) tracker.keyframes.push_back({10 + k, 100.5f + k, 40.25f - k});
        data.trackers.push_back(tracker);
    }
    seeds.Add("three.bin", Seed(0, Payload(data)));
    seeds.Add("three_blob.txt", Seed(2, data.asByteArray()));
    seeds.Add("three_compressed.bin", Seed(1, QByteArray::fromBase64(data.asByteArray())));
    // The zero-weighted trackers' tail after the records, and a tail of
    // another tag, which the reader leaves unread.
    data.trackers[0].zeroWeighted = data.trackers[2].zeroWeighted = true;
    const QByteArray flagged = Payload(data);
    seeds.Add("zero_weighted.bin", Seed(0, flagged));
    QByteArray otherTag = flagged;
    otherTag[otherTag.size() - 8 * 3 - 1] = char(0xff);
    seeds.Add("other_tail.bin", Seed(0, otherTag));
    data.version = 0;
    seeds.Add("no_errors_zero_weighted.bin", Seed(0, Payload(data)));
    for (CorvexLib::AutoTracker& t : data.trackers) t.zeroWeighted = false;
    seeds.Add("no_errors.bin", Seed(0, Payload(data)));
}

// qUncompress complains about every broken stream; the fuzzer needs no such noise.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
const bool kQuiet = (qInstallMessageHandler(Quiet), true);

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kQuiet;
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QByteArray blob;
    if (data[0] == 0)
        blob = qCompress(rest).toBase64();
    else if (data[0] == 1)
        blob = rest.toBase64();
    else
        blob = rest;
    Trivex::CorvexData read;
    try {
        read.readFromByteArray(blob);
    } catch (const Trivex::CorvexDataException&) {
        if (!read.trackers.empty()) std::abort();  // a refused blob leaves no trackers
        return 0;
    }
    const QByteArray again = read.asByteArray();
    Trivex::CorvexData second;
    second.readFromByteArray(again);  // what was read must read again
    if (second.asByteArray() != again) std::abort();
    return 0;
}
