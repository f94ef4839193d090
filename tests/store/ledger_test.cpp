// The ledger's entries and lines: what each change records, the bytes of a
// line, the strict reading back, and where a damaged chain breaks.
#include "store/catalogue.h"
#include "store/ledger.h"

#include "failing_digest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// One stamp for every line, so that expected bytes and hashes depend on the entries alone.
const LedgerStamp stamp{"2026-03-01T14:05:09+01:00", "ana", "pharmacy", 4242};

// The dates are the same for every lot and do not appear in a ledger line; name, id and box count
// are what the tests vary.
Drug lotOf(const std::string& drug, const std::string& id, std::int32_t boxes) {
    Drug lot;
    lot.setName(drug);
    lot.setId(id);
    lot.setManufacture_date("2025/01/01");
    lot.setExpirationDate("2027/01/01");
    lot.setLotSize(boxes);
    return lot;
}

// The lines of `entries` chained from the start.
std::string chainOf(const std::vector<LedgerEntry>& entries) {
    // The first line's prev is the hash of no bytes. Each later prev is the hash of the whole line
    // before it, line break included.
    std::string bytes;
    std::string prev(emptySha256);
    for (const LedgerEntry& entry : entries) {
        const std::string line = ledgerLine(prev, stamp, entry);
        prev = sha256Hex(line);
        bytes += line;
    }
    return bytes;
}

// Each piece keeps its line break, because the hashes cover it. A last piece without one is
// returned as it is: "a\nb" gives "a\n" and "b". That lets the tests hash the tail of a cut ledger
// too.
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lineBreak = bytes.find('\n', start);
        const std::size_t end = lineBreak == std::string::npos ? bytes.size() : lineBreak + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Undoes linesOf: the breaks are still in the pieces, so nothing is put between them.
std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

const std::vector<LedgerEntry> session = {
    openedEntry({1, 1, 5}),
    addDrugEntry("Aspirin"),
    addLotEntry("Aspirin", lotOf("Aspirin", "A1", 10)),
    saveEntry(std::string(64, 'a'), {2, 2, 15}, ""),
};

} // namespace

TEST(Sha256Test, DigestsAreThoseOfTheStandardVectors) {
    EXPECT_EQ(sha256Hex(""), emptySha256);
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding the text in parts must give the digest of the whole. The second finishHex is called
    // without an update in between and so yields the hash of nothing.
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finishHex(), sha256Hex("abc"));
    // A finished hash starts again from nothing.
    EXPECT_EQ(pieces.finishHex(), emptySha256);
}

// A step that libcrypto refuses throws: no digest of bytes it did not hash.
TEST(Sha256Test, AStepThatLibcryptoRefusesThrows) {
    using failing_digest::Step;
    for (const Step step : {Step::update, Step::finish}) {
        SCOPED_TRACE(step == Step::update ? "the second update" : "the finish");
        Sha256 hash;
        hash.update("a");
        failing_digest::failAt(step, 1);
        try {
            hash.update("bc");
            const std::string digest = hash.finishHex();
            ADD_FAILURE() << "a digest, " << digest;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "SHA-256 could not be computed");
        }
        EXPECT_EQ(failing_digest::made(), 1u);
        failing_digest::failAt(Step::update, 0);
    }
}

TEST(LedgerLineTest, KeysComeInTheirOrderWithNullWhereAFieldDoesNotApply) {
    EXPECT_EQ(ledgerLine(emptySha256, stamp, addLotEntry("Aspirin", lotOf("Aspirin", "A1", 10))),
              R"({"prev":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
              R"("time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy",)"
              R"("pid":4242,"operation":"add-lot","drug":"Aspirin","lot":"A1","boxes":10,)"
              R"("left":10,"detail":null})"
              "\n");
    EXPECT_EQ(ledgerLine(std::string(64, 'b'), stamp,
                         saveEntry(std::string(64, 'c'), {3, 7, 9000000000}, "x.bak")),
              R"({"prev":")" + std::string(64, 'b') +
                  R"(","time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy",)"
                  R"("pid":4242,"operation":"save","drug":null,"lot":null,"boxes":null,)"
                  R"("left":null,"detail":"backup x.bak","sha256":")" +
                  std::string(64, 'c') +
                  R"(","descriptions":3,"lots":7,"total_boxes":9000000000})"
                  "\n");
    // A change's own time, and a replaced file whose counts are unknown.
    LedgerEntry timed = notMergedEntry("Aspirin", "why");
    timed.time = "2026-02-28T09:00:00+01:00";
    EXPECT_EQ(ledgerLine(emptySha256, stamp, timed),
              R"({"prev":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
              R"("time":"2026-02-28T09:00:00+01:00","user":"ana","program":"pharmacy",)"
              R"("pid":4242,"operation":"not-merged","drug":"Aspirin","lot":null,"boxes":0,)"
              R"("left":null,"detail":"why"})"
              "\n");
    EXPECT_EQ(ledgerLine(emptySha256, stamp, replacedEntry(std::nullopt)),
              R"({"prev":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
              R"("time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy",)"
              R"("pid":4242,"operation":"replaced","drug":null,"lot":null,"boxes":null,)"
              R"("left":null,"detail":null,"descriptions":null,"lots":null,"total_boxes":null})"
              "\n");
    EXPECT_EQ(ledgerLine(emptySha256, stamp, openedEntry({1, 2, -3})),
              R"({"prev":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
              R"("time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy",)"
              R"("pid":4242,"operation":"opened","drug":null,"lot":null,"boxes":-3,)"
              R"("left":null,"detail":null,"descriptions":1,"lots":2,"total_boxes":-3})"
              "\n");
}

TEST(LedgerLineTest, StoredBytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    // The byte FF cannot occur in UTF-8. The literal is split because a hex escape takes in every
    // hex digit that follows, so the B would become part of it.
    const std::string line = ledgerLine(emptySha256, stamp,
                                        addDrugEntry("A\xFF"
                                                     "B"));
    EXPECT_NE(line.find(R"("drug":"A)"
                        "\xEF\xBF\xBD"
                        R"(B")"),
              std::string::npos)
        << line;
    // parseLedgerLine takes a line without its line break, so the last byte is dropped. What comes
    // back holds the replacement character: the original byte cannot be recovered from the ledger.
    const auto back = parseLedgerLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entry.drug, "A\xEF\xBF\xBD"
                                "B");
}

// Every byte value, alone and between plain letters, and a few sequences
// of several bytes: each text of a line is what nlohmann/json writes for it,
// whether the line writes it as it is or has the library escape it.
TEST(LedgerLineTest, EveryTextIsWrittenAsTheJsonLibraryWritesIt) {
    std::vector<std::string> texts = {
        "",     "plain text 0-9 ~", "Caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x92\x8A",
        "\xC3", "\xED\xA0\x80",     "a\"b\\c"};
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        texts.push_back(std::string(1, c));
        texts.push_back("ab"s + c + "yz");
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string expected = nlohmann::ordered_json(text).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        const std::string line = ledgerLine(emptySha256, stamp, addDrugEntry(text));
        const std::string opening = R"("drug":)";
        const std::size_t at = line.find(opening);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.substr(at + opening.size(), expected.size() + 1), expected + ",");
    }
}

TEST(LedgerLineTest, EveryLineReadsBackAsItsEntry) {
    const std::vector<LedgerEntry> entries = {
        openedEntry({}),
        addDrugEntry("Quote \" backslash \\ slash /"),
        addDrugEntry("Controls \b\f\n\r\t\x01\x1f and DEL \x7f"),
        addDrugEntry("Caf\xC3\xA9 \xE2\x82\xAC"),
        addLotEntry("", lotOf("", "", 0)),
        addLotEntry("Aspirin", lotOf("Aspirin", "L-1", -2147483647 - 1)),
        removeDrugEntries(Drug_description{}).back(),
        saleEntries("Aspirin", {}, 7).back(),
        saveEntry(std::string(64, '0'), {0, 0, -9000000000}, ""),
        replacedEntry(CatalogueTotals{2, 3, 40}),
        replacedEntry(std::nullopt),
        notMergedEntry("Aspirin", "The sale of 5 boxes of \"Aspirin\" took none"),
    };
    for (const LedgerEntry& entry : entries) {
        const std::string line = ledgerLine(std::string(64, 'f'), stamp, entry);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        const auto back = parseLedgerLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->prev, std::string(64, 'f'));
        EXPECT_EQ(back->stamp, stamp);
        EXPECT_EQ(back->entry, entry);
    }
}

TEST(LedgerLineTest, OnlyALineAsTheProgramsWriteItIsAnEntry) {
    const std::string good = ledgerLine(emptySha256, stamp, addLotEntry("D", lotOf("D", "L", 5)));
    const std::string line = good.substr(0, good.size() - 1);
    ASSERT_TRUE(parseLedgerLine(line));
    const auto replaced = [&line](const std::string& from, const std::string& to) {
        std::string changed = line;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"empty", ""},
        {"a space after a colon", replaced(R"("boxes":5)", R"("boxes": 5)")},
        {"keys swapped", replaced(R"("boxes":5,"left":5)", R"("left":5,"boxes":5)")},
        {"a leading zero", replaced(R"("boxes":5)", R"("boxes":05)")},
        {"minus zero", replaced(R"("boxes":5)", R"("boxes":-0)")},
        {"a number as text", replaced(R"("boxes":5)", R"("boxes":"5")")},
        {"a number too large", replaced(R"("boxes":5)", R"("boxes":99999999999999999999)")},
        {"a prev in capitals", replaced("e3b0c442", "E3B0C442")},
        {"a short prev", replaced("e3b0c442", "e3b0c44")},
        {"an escape nlohmann/json does not write", replaced(R"("D")", R"("\u0044")")},
        {"a raw control byte", replaced(R"("D")", "\"\x01\"")},
        {"a text left open", replaced(R"("detail":null})", R"("detail":"x})")},
        {"a byte after the object", line + " "},
        {"a line break inside", line + "\n"},
        {"a key more", replaced(R"("detail":null})", R"("detail":null,"x":1})")},
        {"totals on a change",
         replaced(R"("detail":null})",
                  R"("detail":null,"descriptions":1,"lots":1,"total_boxes":1})")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseLedgerLine(c.line)) << c.name << ": " << c.line;
    }
    const std::string save = ledgerLine(emptySha256, stamp, saveEntry(emptySha256, {}, ""));
    std::string withoutHash = save.substr(0, save.size() - 1);
    withoutHash.erase(withoutHash.find(R"(,"sha256")"), 76);
    ASSERT_NE(withoutHash.find(R"("detail":null,"descriptions")"), std::string::npos);
    EXPECT_FALSE(parseLedgerLine(withoutHash)) << "a save without its sha256";
}

// The operations of later versions, and those that record a run's merge
// and the findings acknowledged: each line an entry, its counts read where
// it carries them.
TEST(LedgerLineTest, OtherOperationsAreEntriesWithTheLeadingKeysAndOneJsonObject) {
    const std::string head =
        R"({"prev":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
        R"("time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy","pid":4242,)";
    const auto lineOf = [&head](const std::string& rest) { return head + rest; };
    const LedgerEntry recount{
        .operation = "recount", .drug = "D", .lot = "L", .boxes = 7, .left = 12, .detail = "x"};
    const std::string recountKeys =
        R"("operation":"recount","drug":"D","lot":"L","boxes":7,"left":12,"detail":"x")";
    const struct {
        const char* name;
        std::string line;
        LedgerEntry entry;
    } taken[] = {
        {"an unknown operation", lineOf(recountKeys + "}"), recount},
        {"an unknown operation with members after its detail",
         lineOf(recountKeys + R"(,"sha256":"not a digest","by":{"a":[1,null,"é"]},"n":-0.5})"),
         recount},
        {"not-merged",
         lineOf(R"("operation":"not-merged","drug":null,"lot":null,"boxes":0,"left":null,)"
                R"("detail":"the file changed meanwhile"})"),
         {.operation = "not-merged", .boxes = 0, .detail = "the file changed meanwhile"}},
        {"acknowledged",
         lineOf(R"("operation":"acknowledged","drug":null,"lot":null,"boxes":0,"left":null,)"
                R"("detail":"line 3: counted again"})"),
         {.operation = "acknowledged", .boxes = 0, .detail = "line 3: counted again"}},
        {"replaced, its counts read",
         lineOf(R"("operation":"replaced","drug":null,"lot":null,"boxes":-20,"left":null,)"
                R"("detail":null,"descriptions":2,"lots":3,"total_boxes":20})"),
         {.operation = "replaced", .boxes = -20, .totals = CatalogueTotals{2, 3, 20}}},
        {"replaced, its counts unknown",
         lineOf(R"("operation":"replaced","drug":null,"lot":null,"boxes":null,"left":null,)"
                R"("detail":null,"descriptions":null,"lots":null,"total_boxes":null})"),
         {.operation = "replaced"}},
        {"replaced, one count unknown",
         lineOf(R"("operation":"replaced","drug":null,"lot":null,"boxes":-20,"left":null,)"
                R"("detail":null,"descriptions":2,"lots":null,"total_boxes":20})"),
         {.operation = "replaced", .boxes = -20}},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.name);
        const auto back = parseLedgerLine(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(back->stamp, stamp);
        EXPECT_EQ(back->entry, c.entry);
    }
    const struct {
        const char* name;
        std::string line;
    } refused[] = {
        {"an unknown operation, a member left without its value",
         lineOf(recountKeys + R"(,"by":})")},
        {"an unknown operation, a byte after the object", lineOf(recountKeys + "} ")},
        {"an unknown operation, a second object after it", lineOf(recountKeys + R"(,"a":1}{})")},
        {"an unknown operation, its object left open", lineOf(recountKeys + R"(,"a":{"b":1})")},
        {"an unknown operation without its left",
         lineOf(R"("operation":"recount","drug":"D","lot":"L","boxes":7,"detail":"x"})")},
        {"replaced without its counts",
         lineOf(R"("operation":"replaced","drug":null,"lot":null,"boxes":null,"left":null,)"
                R"("detail":null})")},
        {"replaced, a count as text",
         lineOf(R"("operation":"replaced","drug":null,"lot":null,"boxes":null,"left":null,)"
                R"("detail":null,"descriptions":"2","lots":3,"total_boxes":20})")},
        {"acknowledged with counts",
         lineOf(R"("operation":"acknowledged","drug":null,"lot":null,"boxes":0,"left":null,)"
                R"("detail":"line 3: x","descriptions":1,"lots":1,"total_boxes":1})")},
        {"a known operation with a member more",
         lineOf(R"("operation":"not-merged","drug":null,"lot":null,"boxes":0,"left":null,)"
                R"("detail":null,"why":"x"})")},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(parseLedgerLine(c.line)) << c.name << ": " << c.line;
    }
}

// A later version's line between this version's: an entry of the chain,
// whose boxes count as a change's do.
TEST(ReadLedgerTest, AnEntryOfAnUnknownOperationHoldsTheChainAndCountsItsBoxes) {
    std::string bytes;
    std::string prev(emptySha256);
    const auto append = [&](const std::string& line) {
        bytes += line;
        prev = sha256Hex(line);
    };
    append(ledgerLine(prev, stamp, addDrugEntry("Aspirin")));
    append(R"({"prev":")" + prev +
           R"(","time":"2026-03-01T14:05:09+01:00","user":"ana","program":"pharmacy",)"
           R"("pid":4242,"operation":"recount","drug":"Aspirin","lot":"A1","boxes":2,)"
           R"("left":12,"detail":null,"counted_by":["ana","bob"]})"
           "\n");
    append(ledgerLine(prev, stamp, saveEntry(std::string(64, 'a'), {1, 0, 2}, "")));
    std::vector<LedgerEntry> read;
    const LedgerReading reading =
        readLedger(bytes, [&read](LedgerRecord&& record) { read.push_back(record.entry); });
    EXPECT_EQ(reading.brokenLine, 0U) << reading.brokenReason;
    EXPECT_EQ(reading.lines, 3U);
    ASSERT_EQ(read.size(), 3U);
    EXPECT_EQ(read[1],
              (LedgerEntry{
                  .operation = "recount", .drug = "Aspirin", .lot = "A1", .boxes = 2, .left = 12}));
    EXPECT_EQ(changeOf(read[1]), (CatalogueTotals{0, 0, 2}));
    EXPECT_EQ(reading.lastSaveSha256, std::string(64, 'a'));
}

TEST(LedgerEntriesTest, EachChangeRecordsItsSignedBoxesAndWhatIsLeft) {
    // A description without lots still gives one entry, which records that the drug itself went.
    Drug_description held;
    const std::vector<LedgerEntry> removal = removeDrugEntries(held);
    ASSERT_EQ(removal.size(), 1U);
    EXPECT_EQ(removal[0].detail, "lots 0");

    // Removal records the negated count, so a lot of 4 gives -4 and a lot of -1 gives +1. Adding
    // up boxes then returns to what is held.
    const Drug lots[] = {lotOf("D", "L1", 4), lotOf("D", "L2", -1)};
    const std::vector<LedgerEntry> removed = removeLotEntries("D", lots);
    ASSERT_EQ(removed.size(), 2U);
    EXPECT_EQ(
        removed[0],
        (LedgerEntry{.operation = "remove-lot", .drug = "D", .lot = "L1", .boxes = -4, .left = 0}));
    EXPECT_EQ(removed[1].boxes, 1);

    // A lot the sale removed counts as 0 after, a negative one included.
    const LotSold reached[] = {{"N", -2, -5, true}, {"E", 5, 0, true}, {"P", 9, 6, false}};
    const std::vector<LedgerEntry> sale = saleEntries("D", reached, 3);
    ASSERT_EQ(sale.size(), 4U);
    EXPECT_EQ(sale[0], (LedgerEntry{.operation = "sell",
                                    .drug = "D",
                                    .lot = "N",
                                    .boxes = 2,
                                    .left = 0,
                                    .detail = "emptied"}));
    EXPECT_EQ(sale[1].boxes, -5);
    EXPECT_EQ(sale[2],
              (LedgerEntry{.operation = "sell", .drug = "D", .lot = "P", .boxes = -3, .left = 6}));
    // Boxes the sale could not supply get an entry of their own with no lot and a change of 0.
    // With nothing short, as in the last check, that entry is absent.
    EXPECT_EQ(sale[3],
              (LedgerEntry{.operation = "sell", .drug = "D", .boxes = 0, .detail = "short 3"}));
    EXPECT_EQ(saleEntries("D", reached, 0).size(), 3U);
}

TEST(ReadLedgerTest, AnIntactChainGivesEveryEntryAndTheLastLinesHash) {
    const std::string bytes = chainOf(session);
    std::vector<LedgerEntry> read;
    // The callback receives each record in file order; the reading itself carries the counts, the
    // hashes and the place of a break.
    const LedgerReading reading =
        readLedger(bytes, [&read](LedgerRecord&& record) { read.push_back(record.entry); });
    // Lines are counted from 1, so 0 can stand for a chain without a break.
    EXPECT_EQ(reading.brokenLine, 0U) << reading.brokenReason;
    EXPECT_EQ(reading.lines, 4U);
    EXPECT_EQ(read, session);
    EXPECT_EQ(reading.head, sha256Hex(linesOf(bytes).back()));
    EXPECT_EQ(reading.lastSaveSha256, std::string(64, 'a'));

    // An empty ledger is intact. Its head is the hash of nothing, which is the prev that a first
    // line must carry.
    const LedgerReading empty = readLedger("");
    EXPECT_EQ(empty.lines, 0U);
    EXPECT_EQ(empty.brokenLine, 0U);
    EXPECT_EQ(empty.head, emptySha256);
    EXPECT_FALSE(empty.lastSaveSha256);
}

TEST(ReadLedgerTest, AnEditedDeletedSwappedOrCutLineBreaksTheChainWhereItFails) {
    const std::vector<std::string> lines = linesOf(chainOf(session));
    std::vector<std::string> edited = lines;
    edited[1].replace(edited[1].find("Aspirin"), 7, "Aspirio");
    std::vector<std::string> deleted = lines;
    deleted.erase(deleted.begin() + 1);
    std::vector<std::string> swapped = lines;
    std::swap(swapped[1], swapped[2]);
    std::vector<std::string> cut = lines;
    // Halving the last line also removes its line break, which is reported as cut short and not as
    // a bad entry.
    cut.back().resize(cut.back().size() / 2);
    std::vector<std::string> notEntry = lines;
    notEntry[2] = "hello\n";
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t brokenLine;
        const char* reason;
    } cases[] = {
        {"line 2 edited", joined(edited), 3, "its prev is not the SHA-256 of the line before it"},
        {"line 2 deleted", joined(deleted), 2, "its prev is not the SHA-256 of the line before it"},
        {"lines 2 and 3 swapped", joined(swapped), 2,
         "its prev is not the SHA-256 of the line before it"},
        {"the last line cut", joined(cut), 4, "cut short"},
        {"line 3 not an entry", joined(notEntry), 3, "not a ledger entry"},
        {"the first line's prev not of nothing", joined({lines.begin() + 1, lines.end()}), 1,
         "its prev is not the SHA-256 of the line before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t given = 0;
        const LedgerReading reading = readLedger(c.bytes, [&given](LedgerRecord&&) { ++given; });
        EXPECT_EQ(reading.brokenLine, c.brokenLine);
        EXPECT_EQ(reading.brokenReason, c.reason);
        EXPECT_EQ(given, c.brokenLine - 1);
        // The head is the hash of the last piece of the file even when the chain broke earlier or
        // that piece is cut.
        EXPECT_EQ(reading.head, sha256Hex(linesOf(c.bytes).back()));
    }
}
