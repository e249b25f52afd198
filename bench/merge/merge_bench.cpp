// The sync merge of two large vault documents (records per side spread over hosts, keys and snips;
// half the ids on both sides with differing versions, a tenth of them deleted on one side), at
// 100 000 and 200 000 records per side. The reference for the first row is a deep copy of both
// documents, the floor any merge that copies records pays; the second row compares the two sizes. The
// third row is the merge given a cloud document it may consume, which moves the records it takes.
// Output: one row per metric (metric, ours, reference, ratio, aim); --tsv for scripts/bench.
#include "core/Json.h"
#include "services/SyncService.h"
#include "services/VaultMerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

struct Pair
{
    Json local;
    Json cloud;
};

Json record(const std::string& id, qint64 createdAt, qint64 updatedAt)
{
    Json r = Json::object();
    r["id"] = id;
    r["label"] = "production";
    r["hostname"] = "server-" + id + ".example.org";
    r["port"] = 22;
    r["username"] = "deploy";
    r["createdAt"] = createdAt;
    if (updatedAt)
        r["updatedAt"] = updatedAt;
    return r;
}

Pair makePair(int perSide)
{
    const char* lists[] = {"hosts", "sshKeys", "savedSnips"};
    const char* tombstones[] = {"hosts", "sshKeys", "snips"};
    Pair pair;
    for (Json* side : {&pair.local, &pair.cloud}) {
        *side = Json::object();
        for (const char* list : lists)
            (*side)[list] = Json::array();
        (*side)["deletedIds"] =
            Json{{"sshKeys", Json::array()}, {"hosts", Json::array()}, {"snips", Json::array()}};
        (*side)["settings"] = Json::object();
    }
    // Ids 0 .. perSide-1 locally; perSide/2 .. perSide*3/2-1 in the cloud: half shared.
    for (int i = 0; i < perSide; ++i) {
        const int kind = i % 3;
        const std::string localId = std::to_string(1'700'000'000'000LL + i);
        pair.local[lists[kind]].push_back(record(localId, i, i % 2 ? i + 5 : 0));
        const int cloudIndex = i + perSide / 2;
        const std::string cloudId = std::to_string(1'700'000'000'000LL + cloudIndex);
        pair.cloud[lists[cloudIndex % 3]].push_back(
            record(cloudId, cloudIndex, cloudIndex % 3 ? cloudIndex + 7 : 0));
        if (i % 10 == 0)
            pair.cloud["deletedIds"][tombstones[kind]].push_back(localId);
    }
    return pair;
}

// Median of `runs` timings in ms; `prepare` runs untimed before each.
template <typename Prepare, typename Work> double median(int runs, Prepare prepare, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double mergeTime(const Pair& pair, int runs)
{
    Json local;
    return median(
        runs, [&] { local = pair.local; }, [&] { SyncService::_mergeVaults(local, pair.cloud); });
}

double mergeTakingCloud(const Pair& pair, int runs)
{
    Json local;
    Json cloud;
    return median(
        runs,
        [&] {
            local = pair.local;
            cloud = pair.cloud;
        },
        [&] { VaultMerge::mergeVaults(local, std::move(cloud)); });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool tsv = app.arguments().contains(QStringLiteral("--tsv"));

    const Pair small = makePair(100'000);
    const Pair large = makePair(200'000);
    const double copy100 = median(
        5, [] {},
        [&] {
            Json a = small.local;
            Json b = small.cloud;
        });
    const double merge100 = mergeTime(small, 7);
    const double merge200 = mergeTime(large, 5);
    const double taking100 = mergeTakingCloud(small, 7);

    struct Row
    {
        const char* metric;
        double ours;
        double reference;
        const char* aim;
    };
    const Row rows[] = {
        {"merge, 100k records per side (ms) vs deep copy", merge100, copy100, "<= 200 ms"},
        {"merge, 200k records per side (ms) vs 100k", merge200, merge100, "ratio <= 2.2"},
        {"merge, 100k, cloud document handed over (ms) vs deep copy", taking100, copy100, "-"},
    };
    if (!tsv)
        std::printf("%-58s %10s %10s %7s  %s\n", "metric", "ours", "reference", "ratio", "aim");
    for (const Row& row : rows) {
        if (tsv)
            std::printf("%s\t%.2f\t%.2f\t%.2f\t%s\n", row.metric, row.ours, row.reference,
                        row.ours / row.reference, row.aim);
        else
            std::printf("%-58s %10.2f %10.2f %6.2fx  %s\n", row.metric, row.ours, row.reference,
                        row.ours / row.reference, row.aim);
    }
    return 0;
}
