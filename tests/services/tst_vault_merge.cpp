/*
 * Tests the merge of a local vault document with a cloud document, through
 * SyncService::_mergeVaults, which edits the local document in place and reads the cloud one by
 * const reference, and through VaultMerge::mergeVaults, which takes the cloud document as a
 * temporary. A table of small JSON cases pins exact results: tombstones beating edits, the newer
 * record version winning, ordering, duplicate ids and keys the merge leaves alone. A property test
 * then merges random pairs of documents built by Device objects that share one random generator,
 * clock and id counter by reference, and checks tombstone unions, live records, versions and
 * idempotence.
 */
#include "services/SyncService.h"
#include "services/VaultMerge.h"
#include "support/JsonCompare.h"

#include <QRandomGenerator>
#include <QTest>
#include <map>
#include <set>

namespace {

Json parsed(const QString& text)
{
    return JsonUtil::parse(text.toStdString());
}

// local is taken by value so the caller's document stays as it was.
Json merged(Json local, const Json& cloud)
{
    SyncService::_mergeVaults(local, cloud);
    return local;
}

// --- random edit histories -----------------------------------------------------------------------

struct Kind
{
    const char* records;
    const char* tombstones;
};
// Each record list paired with its tombstone key under deletedIds; savedSnips records use "snips".
constexpr Kind kKinds[] = {{"sshKeys", "sshKeys"}, {"hosts", "hosts"}, {"savedSnips", "snips"}};

// One device's history: adds (ids from a counter both devices share, as ms ids would be), edits that
// stamp "updatedAt" with a shared clock, and deletes that leave a tombstone. Sometimes the device
// forgets to keep tombstones or a list, as an old or partial document would.
class Device
{
public:
    // Only references are kept, so every Device in a round draws from one generator, one clock and
    // one id counter: ids never collide between devices and stamps strictly increase across both.
    // The referenced objects must outlive the Device.
    Device(QRandomGenerator& random, qint64& clock, int& nextId, Json start)
        : m_random(random), m_clock(clock), m_nextId(nextId), m_document(std::move(start))
    {
    }

    void act(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const Kind& kind = kKinds[m_random.bounded(3)];
            Json& list = m_document[kind.records];
            // A missing or non-array list becomes an empty array before use.
            if (!list.is_array())
                list = Json::array();
            const int choice = m_random.bounded(10);
            // Of ten choices, 0 to 3 add, 4 to 7 edit and 8 to 9 delete, so 40, 40 and 20 percent;
            // an empty list always adds.
            if (choice < 4 || list.empty()) {
                Json record = Json::object();
                record["id"] = std::to_string(m_nextId++);
                record["createdAt"] = ++m_clock;
                record["value"] = m_random.bounded(1000);
                list.push_back(std::move(record));
            } else if (choice < 8) {
                Json& record = list[m_random.bounded(int(list.size()))];
                // ++clock makes an edit on either device newer than every earlier stamp, so the
                // later edit carries the larger version.
                record["updatedAt"] = ++m_clock;
                record["value"] = m_random.bounded(1000);
            } else {
                const size_t index = m_random.bounded(int(list.size()));
                // The id is copied before the erase, which would otherwise invalidate it.
                const Json id = list[index]["id"];
                list.erase(index);
                // deletedIds is made an object first when absent or of another type.
                Json& tombstones = m_document["deletedIds"];
                if (!tombstones.is_object())
                    tombstones = Json::object();
                tombstones[kind.tombstones].push_back(id);
            }
        }
    }

    const Json& document() const { return m_document; }

private:
    QRandomGenerator& m_random;
    qint64& m_clock;
    int& m_nextId;
    Json m_document;
};

// A non-array gives the empty set. Duplicate ids collapse, so callers also compare the list size
// to catch repeats.
std::set<std::string> idsOf(const Json& list)
{
    std::set<std::string> ids;
    if (list.is_array()) {
        for (const Json& record : list)
            ids.insert(record["id"].get<std::string>());
    }
    return ids;
}

// Returns a reference into object or to fallback itself, never a copy, so fallback must outlive
// the use.
const Json& memberOr(const Json& object, const char* key, const Json& fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

} // namespace

// The record-by-record merge of the local document with the cloud document.
class VaultMergeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mergeTable_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("expected");

        // The tombstone object a result carries when neither side deleted anything: all three
        // lists present and empty.
        const QString none = QStringLiteral(R"("deletedIds":{"sshKeys":[],"hosts":[],"snips":[]})");
        const auto row = [](const char* name, const QString& local, const QString& cloud,
                            const QString& expected) { QTest::newRow(name) << local << cloud << expected; };

        // The tombstone wins whatever the local updatedAt. Lists absent on both sides appear in
        // the result as empty arrays.
        row("cloud tombstone beats a later local edit",
            R"({"hosts":[{"id":"1","updatedAt":900},{"id":"2"}],"deletedIds":{"hosts":[]}})",
            R"({"hosts":[],"deletedIds":{"hosts":["1"]}})",
            R"({"hosts":[{"id":"2"}],"deletedIds":{"sshKeys":[],"hosts":["1"],"snips":[]},"sshKeys":[],"savedSnips":[]})");
        row("local tombstone beats a later cloud edit",
            R"({"sshKeys":[],"deletedIds":{"sshKeys":["k"],"hosts":[],"snips":[]}})",
            R"({"sshKeys":[{"id":"k","updatedAt":900}]})",
            R"({"sshKeys":[],"deletedIds":{"sshKeys":["k"],"hosts":[],"snips":[]},"hosts":[],"savedSnips":[]})");

        row("newer cloud version wins (100 vs 200)", R"({"hosts":[{"id":"1","v":"L","updatedAt":100}]})",
            R"({"hosts":[{"id":"1","v":"C","updatedAt":200}]})",
            R"({"hosts":[{"id":"1","v":"C","updatedAt":200}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");
        // On a tie the local record is kept.
        row("equal versions keep the local record", R"({"hosts":[{"id":"1","v":"L","updatedAt":200}]})",
            R"({"hosts":[{"id":"1","v":"C","updatedAt":200}]})",
            R"({"hosts":[{"id":"1","v":"L","updatedAt":200}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");
        row("older cloud version loses", R"({"hosts":[{"id":"1","v":"L","updatedAt":200}]})",
            R"({"hosts":[{"id":"1","v":"C","updatedAt":100}]})",
            R"({"hosts":[{"id":"1","v":"L","updatedAt":200}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");
        // With no stamps the local version is 0, and cloud's createdAt 1 is larger, so cloud wins.
        row("no stamps locally count as 0 against cloud createdAt 1", R"({"hosts":[{"id":"1","v":"L"}]})",
            R"({"hosts":[{"id":"1","v":"C","createdAt":1}]})",
            R"({"hosts":[{"id":"1","v":"C","createdAt":1}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");
        // updatedAt decides: local 150 loses to cloud 200 although local createdAt 500 is larger.
        row("updatedAt is the version even when createdAt is larger",
            R"({"hosts":[{"id":"1","v":"L","createdAt":500,"updatedAt":150}]})",
            R"({"hosts":[{"id":"1","v":"C","createdAt":100,"updatedAt":200}]})",
            R"({"hosts":[{"id":"1","v":"C","createdAt":100,"updatedAt":200}],)" + none +
                R"(,"sshKeys":[],"savedSnips":[]})");

        // Local order first (5, 2), then cloud-only ids in cloud order (9, 1); the shared id 2
        // stays at its local place.
        row("cloud-only records follow the local ones in cloud order", R"({"hosts":[{"id":"5"},{"id":"2"}]})",
            R"({"hosts":[{"id":"9"},{"id":"2"},{"id":"1"}]})",
            R"({"hosts":[{"id":"5"},{"id":"2"},{"id":"9"},{"id":"1"}],)" + none +
                R"(,"sshKeys":[],"savedSnips":[]})");
        // Within one side a repeated id keeps its first slot and the last record's content: local
        // a becomes n 2, cloud c becomes n 2. Cloud's a is unstamped like local's, so local wins
        // the tie.
        row("a duplicate id keeps the first position with the last record",
            R"({"hosts":[{"id":"a","n":1},{"id":"b"},{"id":"a","n":2}]})",
            R"({"hosts":[{"id":"c","n":1},{"id":"a","n":3},{"id":"c","n":2}]})",
            R"({"hosts":[{"id":"a","n":2},{"id":"b"},{"id":"c","n":2}],)" + none +
                R"(,"sshKeys":[],"savedSnips":[]})");

        // The union keeps first-seen order, local before cloud: 3, 1 from local, then 2 and 4 from
        // cloud; the second 3 and the shared 1 are dropped.
        row("tombstone lists: ordered union, repeats dropped, absent lists empty",
            R"({"deletedIds":{"hosts":["3","1","3"],"snips":["s"]}})",
            R"({"deletedIds":{"sshKeys":["k"],"hosts":["2","1","4"]}})",
            R"({"deletedIds":{"sshKeys":["k"],"hosts":["3","1","2","4"],"snips":["s"]},"sshKeys":[],"hosts":[],"savedSnips":[]})");
        row("neither side has deletedIds", R"({"hosts":[{"id":"1"}]})", R"({"hosts":[{"id":"2"}]})",
            R"({"hosts":[{"id":"1"},{"id":"2"}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");

        // Host 2 survives because only "hosts" tombstones apply to hosts; snip 2 goes by the local
        // list, snip 3 by the cloud tombstone.
        row("snip records pair with the snips tombstones only",
            R"({"savedSnips":[{"id":"1"},{"id":"2"}],"hosts":[{"id":"2"}]})",
            R"({"savedSnips":[{"id":"3"}],"deletedIds":{"hosts":["1"],"snips":["2","3"]}})",
            R"({"savedSnips":[{"id":"1"}],"hosts":[{"id":"2"}],"deletedIds":{"sshKeys":[],"hosts":["1"],"snips":["2","3"]},"sshKeys":[]})");

        // Only the record lists and deletedIds are merged; every other key comes from local alone.
        row("other local keys stay, cloud's other keys are ignored",
            R"({"createdAt":7,"settings":{"a":1},"hosts":[],"knownHosts":{"h:22":{"key":"x"}},"extra":true})",
            R"({"createdAt":9,"settings":{"a":2},"knownHosts":{"h:22":{"key":"y"},"g:22":{}},"more":1})",
            R"({"createdAt":7,"settings":{"a":1},"hosts":[],"knownHosts":{"h:22":{"key":"x"}},"extra":true,)" +
                none + R"(,"sshKeys":[],"savedSnips":[]})");
        // The winning record is taken whole, fields the merge does not know included.
        row("unknown record fields travel with the winning record",
            R"({"sshKeys":[{"id":"k","updatedAt":1,"future":"L"}]})",
            R"({"sshKeys":[{"id":"k","updatedAt":2,"future":{"nested":[1,2]}}]})",
            R"({"sshKeys":[{"id":"k","updatedAt":2,"future":{"nested":[1,2]}}],)" + none +
                R"(,"hosts":[],"savedSnips":[]})");
        // A non-array list, a non-object deletedIds and a non-array tombstone list all count as
        // empty.
        row("a list that is not an array counts as empty", R"({"hosts":"broken","deletedIds":[]})",
            R"({"hosts":[{"id":"1"}],"deletedIds":{"hosts":"broken"}})",
            R"({"hosts":[{"id":"1"}],)" + none + R"(,"sshKeys":[],"savedSnips":[]})");
    }

    void mergeTable()
    {
        QFETCH(QString, local);
        QFETCH(QString, cloud);
        QFETCH(QString, expected);
        QCOMPARE_JSON(merged(parsed(local), parsed(cloud)), parsed(expected));
        // A cloud document handed over to be consumed gives the same result.
        Json taking = parsed(local);
        // The cloud document is a temporary here, exercising the entry point that may consume it.
        VaultMerge::mergeVaults(taking, parsed(cloud));
        QCOMPARE_JSON(taking, parsed(expected));
    }

    // The merge never changes the cloud document it reads.
    void cloudDocumentIsNotChanged()
    {
        const Json cloud = parsed(QStringLiteral(
            R"({"hosts":[{"id":"1","updatedAt":5},{"id":"2"}],"deletedIds":{"hosts":["3"]}})"));
        const Json before = cloud;
        Json local = parsed(QStringLiteral(R"({"hosts":[{"id":"1","updatedAt":1}]})"));
        SyncService::_mergeVaults(local, cloud);
        // Writing into a record that came from cloud after the merge shows the result shares no
        // storage with the cloud document.
        local["hosts"][0]["changed"] = true; // the taken record is a copy
        QCOMPARE_JSON(cloud, before);
    }

    // Random pairs of documents from random add/edit/delete histories, some starting from a shared
    // document (two devices after a sync), some from nothing.
    void randomHistoriesKeepEveryLiveRecord()
    {
        // The seed goes into every failure message, so a failing round can be replayed with the
        // same sequence.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // Clock and id counter carry across all rounds, so ids never repeat even between rounds.
        qint64 clock = 1000;
        int nextId = 1;
        const Json empty = Json::array();

        for (int round = 0; round < 300; ++round) {
            Json start = Json::object();
            // Half the rounds start both devices from one shared base document, like two devices
            // after a sync.
            if (random.bounded(2)) {
                Device base(random, clock, nextId, Json::object());
                base.act(random.bounded(20));
                start = base.document();
            }
            // Each Device keeps its own copy of start, so the two histories diverge from the same
            // base.
            Device local(random, clock, nextId, start);
            Device cloud(random, clock, nextId, start);
            local.act(random.bounded(25));
            cloud.act(random.bounded(25));
            const Json& L = local.document();
            const Json& C = cloud.document();
            const Json result = merged(L, C);
            Json taking = L;
            VaultMerge::mergeVaults(taking, Json(C));
            const QByteArray context = QByteArrayLiteral("seed ") + QByteArray::number(seed) + " round " +
                                       QByteArray::number(round) + "\nL " +
                                       QByteArray::fromStdString(L.dump()) + "\nC " +
                                       QByteArray::fromStdString(C.dump());

            for (const Kind& kind : kKinds) {
                // Absent deletedIds or tombstone lists count as empty.
                const Json& lTomb =
                    memberOr(memberOr(L, "deletedIds", Json::object()), kind.tombstones, empty);
                const Json& cTomb =
                    memberOr(memberOr(C, "deletedIds", Json::object()), kind.tombstones, empty);
                std::set<std::string> deleted;
                for (const Json* list : {&lTomb, &cTomb})
                    for (const Json& id : *list)
                        deleted.insert(id.get<std::string>());

                // The result's tombstones: the union, each id once.
                const Json& tombstones = result["deletedIds"][kind.tombstones];
                std::set<std::string> resultTombstones;
                for (const Json& id : tombstones)
                    resultTombstones.insert(id.get<std::string>());
                // Equal sets plus equal sizes prove every tombstone appears once.
                QVERIFY2(resultTombstones == deleted && tombstones.size() == deleted.size(), context);

                // Every live record of either side is there exactly once, with the newer version.
                std::map<std::string, const Json*> lRecords, cRecords;
                // A record is live when either side holds it and neither side's tombstones name
                // it.
                for (const Json& record : memberOr(L, kind.records, empty))
                    lRecords[record["id"].get<std::string>()] = &record;
                for (const Json& record : memberOr(C, kind.records, empty))
                    cRecords[record["id"].get<std::string>()] = &record;
                std::set<std::string> live;
                for (const auto* side : {&lRecords, &cRecords})
                    for (const auto& [id, record] : *side)
                        if (!deleted.count(id))
                            live.insert(id);
                const Json& list = result[kind.records];
                // Set equality with the size check means each live record appears exactly once.
                QVERIFY2(idsOf(list) == live && list.size() == live.size(), context);
                for (const Json& record : list) {
                    const std::string id = record["id"].get<std::string>();
                    // The merged record must be at least as new as each side's copy.
                    const qint64 version = JsonUtil::recordVersion(record);
                    if (lRecords.count(id))
                        QVERIFY2(version >= JsonUtil::recordVersion(*lRecords[id]), context);
                    if (cRecords.count(id))
                        QVERIFY2(version >= JsonUtil::recordVersion(*cRecords[id]), context);
                }
            }

            // Merging again, with the same cloud document or with itself, changes nothing.
            QVERIFY2(taking == result, context);
            // Merging the result again, with the same cloud document or with itself, must be a
            // no-op.
            QVERIFY2(merged(result, C) == result, context);
            QVERIFY2(merged(result, result) == result, context);
            // The other direction holds the same records (their order may differ).
            const Json reverse = merged(C, L);
            for (const Kind& kind : kKinds)
                QVERIFY2(idsOf(reverse[kind.records]) == idsOf(result[kind.records]), context);
        }
    }
};

QTEST_APPLESS_MAIN(VaultMergeTest)
#include "tst_vault_merge.moc"
