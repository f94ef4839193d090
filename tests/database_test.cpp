/*
 * Checks the catalogue's binary file format and the loading and saving of it, both by calling
 * readPharmacy, writePharmacy, loadDatabase and saveDatabase and by running the whole program in a
 * temporary folder. Expected values come from a second model of the layout: the Plain records hold
 * the fields, Encoder turns them into bytes, and toPlain brings a loaded Pharmacy into that model
 * for comparison. Encoder also notes where reads fall, from which the error text of a cut file is
 * worked out. The last tests hold the model and the program's classes against cereal's own
 * archives. Tests of the program give it typed answers and compare its output, error text, exit
 * status and the files it leaves.
 */
#include "database.h"
#include "pharmacy.h"

#include "console_capture.h"
#include "expected_output.h"
#include "run_program.h"

#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. The feature test
// sits in a nested #if because a preprocessor without __has_feature could not parse the call in
// the same condition. The tests that limit the address space depend on this flag.
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

// Both the library calls and the program's error output are compared with this text character for
// character. For example, readError(8, 5) gives "Failed to read 8 bytes from input stream! Read
// 5". The parameters are unsigned 64-bit so that a damaged length such as UINT64_MAX prints as the
// loader sees it.
std::string readError(std::uint64_t asked, std::uint64_t obtained) {
    return "Failed to read " + std::to_string(asked) + " bytes from input stream! Read " +
           std::to_string(obtained);
}

// The message of the read error a load raises; any other outcome is named so
// that the test reports it and goes on with its other checks.
template <class Load> std::string readErrorOf(Load load) {
    try {
        load();
        // Encoder::errorWhenCutAt returns the same words for an uncut record, so the two results
        // can be compared directly.
        return "no error";
    } catch (const cereal::Exception& error) {
        // cereal::Exception is itself a std::exception, so this handler has to come first; the
        // general one would otherwise take the read errors and label them as the wrong type.
        return error.what();
    } catch (const std::exception& error) {
        return "not a cereal::Exception: "s + error.what();
    }
}

std::string fromHex(std::string_view hex) {
    std::string bytes;
    std::istringstream in{std::string(hex)};
    unsigned value = 0;
    // Extraction skips white space and ends at the end of the text or at the first token that is
    // not hexadecimal. Bytes must be separated by spaces: "0A 4C" gives two bytes, whereas "0A4C"
    // would be read as one number and cut down to the byte 4C.
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Records with the file's layout, independent of the program's classes, so
// that cereal's plain archives can read and write them.
struct PlainComposition {
    std::string name;
    std::int32_t quantity = 0;
    // One function serves reading and writing, so the order of the arguments is the order in the
    // file. Swapping two fields of the same type would still compile and would change the layout.
    template <class A> void serialize(A& a) { a(name, quantity); }
    bool operator==(const PlainComposition&) const = default;
};
struct PlainLaboratory {
    std::string name, address;
    template <class A> void serialize(A& a) { a(name, address); }
    bool operator==(const PlainLaboratory&) const = default;
};
struct PlainLot {
    std::string name, id, manufactureDate, expirationDate;
    std::int32_t lotSize = 0;
    template <class A> void serialize(A& a) {
        a(name, id, manufactureDate, expirationDate, lotSize);
    }
    bool operator==(const PlainLot&) const = default;
};
struct PlainDescription {
    std::string name;
    std::vector<PlainComposition> composition;
    std::string form, indications;
    std::vector<std::string> administration, contraindication;
    PlainLaboratory laboratory;
    std::int32_t autorisationNumber = 0;
    std::string firstAutorisation, renewAutorisation;
    std::vector<PlainLot> lots;
    template <class A> void serialize(A& a) {
        // This order has to agree with Encoder::add for the same record, or the comparison with
        // cereal's output fails. Strings and lists carry their length in front; the number is a
        // bare four-byte integer.
        a(name, composition, form, indications, administration, contraindication, laboratory,
          autorisationNumber, firstAutorisation, renewAutorisation, lots);
    }
    bool operator==(const PlainDescription&) const = default;
};
struct PlainPharmacy {
    std::string label;
    std::vector<PlainDescription> drugs;
    template <class A> void serialize(A& a) { a(label, drugs); }
    bool operator==(const PlainPharmacy&) const = default;
};

// Copies a Pharmacy through its getters into the plain model, keeping the order of descriptions,
// elements and lots, so that one == compares a whole loaded catalogue with the expected one.
PlainPharmacy toPlain(const Pharmacy& pharmacy) {
    PlainPharmacy plain{pharmacy.getLabel(), {}};
    for (const Drug_description& d : pharmacy.getCatalogue()) {
        // The reference stays valid only until the next emplace_back, which may move the vector's
        // elements; it is used within this one pass of the loop.
        PlainDescription& p = plain.drugs.emplace_back();
        p.name = d.getName();
        for (const tComposition& c : d.getComposition()) {
            p.composition.push_back({c.name, c.quantity});
        }
        p.form = d.getForm();
        p.indications = d.getIndications();
        p.administration = d.getDrugAdministration();
        p.contraindication = d.getContraindication();
        p.laboratory = {d.getLaboratory().name, d.getLaboratory().address};
        p.autorisationNumber = d.getAutorisationNumber();
        p.firstAutorisation = d.getFirstAutorisation();
        p.renewAutorisation = d.getRenewAutorisation();
        for (const Drug& lot : d.getLots()) {
            // The braces fill PlainLot by position, and its first four members are all strings. A
            // getter in the wrong place would compile and show up only as a failed comparison.
            p.lots.push_back({lot.getName(), lot.getId(), lot.getManufactureDate(),
                              lot.getExpirationDate(), lot.getLotSize()});
        }
    }
    return plain;
}

// Writes the layout by hand, and notes every read a loader makes (offset and
// size), so that the error of a file cut anywhere can be predicted.
class Encoder {
public:
    // One request a loader makes of its input: where it starts in the record and how many bytes it
    // asks for. The list is in file order, which errorWhenCutAt relies on.
    struct Read {
        std::uint64_t offset, size;
    };

    // Lengths of texts and counts of lists are alike: eight bytes, lowest byte first. Taking any
    // 64-bit value lets a test announce more elements than the bytes that follow could hold.
    Encoder& count(std::uint64_t value) { return little(value, 8); }
    // The cast keeps the two's complement bits, so -1 becomes FF FF FF FF and 258 becomes 02 01 00
    // 00.
    Encoder& int32(std::int32_t value) { return little(static_cast<std::uint32_t>(value), 4); }
    Encoder& text(std::string_view value) {
        count(value.size());
        if (!value.empty()) {
            // The offset has to be taken before raw appends the text. A text is two reads, its
            // length and then its content: "lb" at the start of a record gives the reads (0, 8)
            // and (8, 2), and an empty text gives just the first.
            reads.push_back({bytes.size(), value.size()});
        }
        return raw(value);
    }
    // Appends bytes without noting a read. Tests use it for damaged records, whose error text they
    // state themselves, so errorWhenCutAt does not cover bytes added directly this way.
    Encoder& raw(std::string_view value) {
        bytes += value;
        return *this;
    }

    Encoder& add(const PlainComposition& c) { return text(c.name).int32(c.quantity); }
    Encoder& add(const PlainLot& l) {
        return text(l.name)
            .text(l.id)
            .text(l.manufactureDate)
            .text(l.expirationDate)
            .int32(l.lotSize);
    }
    // Writes the fields in the order of PlainDescription::serialize. The two are written out
    // separately on purpose of comparison, so a change of layout has to be made in both.
    Encoder& add(const PlainDescription& d) {
        text(d.name).list(d.composition).text(d.form).text(d.indications);
        list(d.administration).list(d.contraindication);
        text(d.laboratory.name).text(d.laboratory.address).int32(d.autorisationNumber);
        return text(d.firstAutorisation).text(d.renewAutorisation).list(d.lots);
    }
    Encoder& add(const PlainPharmacy& p) { return text(p.label).list(p.drugs); }
    Encoder& add(const std::string& s) { return text(s); }
    template <class T> Encoder& list(const std::vector<T>& elements) {
        count(elements.size());
        // The element type picks the add overload, so the same function writes texts, composition
        // elements, lots and descriptions. An empty list is just its eight-byte count of zero.
        for (const T& element : elements) {
            add(element);
        }
        return *this;
    }

    // The read error of a loader given only the first `size` bytes.
    std::string errorWhenCutAt(std::uint64_t size) const {
        // The first read that runs past the cut is the one that fails. The reads before it fit, so
        // the subtraction cannot go below zero. With the label "lb" and a cut at 9, the length
        // read ends at 8 and fits, the text read ends at 10 and does not, and the result is
        // readError(2, 1).
        for (const Read& read : reads) {
            if (read.offset + read.size > size) {
                return readError(read.size, size - read.offset);
            }
        }
        return "no error";
    }

    std::string bytes;
    std::vector<Read> reads;

private:
    // Notes the read at the current end, then appends the lowest `width` bytes of the value,
    // lowest first. The shift binds tighter than the &, so each pass picks out one byte: 258 with
    // width 4 gives 2, 1, 0, 0.
    Encoder& little(std::uint64_t value, int width) {
        reads.push_back({bytes.size(), static_cast<std::uint64_t>(width)});
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        }
        return *this;
    }
};

std::string encode(const PlainPharmacy& pharmacy) {
    return Encoder().add(pharmacy).bytes;
}

// Every field in use, odd bytes in the texts, negative numbers, several
// lists, and names out of order and repeated (nothing is sorted on load).
PlainPharmacy richCatalogue() {
    PlainPharmacy p;
    // The s suffix keeps the zero byte in the middle and all that follows it; a plain literal
    // would end the string there.
    p.label = "label\n\t\0\xff\x80 end"s;
    PlainDescription zeta;
    zeta.name = "Zeta\tdrug";
    // The second name mixes a two-byte UTF-8 letter with a lone E9 byte, so it is not valid UTF-8
    // as a whole and must still pass through unchanged. The quantities take in both ends of the
    // 32-bit range.
    zeta.composition = {{"water\0salt"s, -5}, {"\xc3\xa9l\xe9ment", INT32_MIN}, {"", INT32_MAX}};
    zeta.form = "line one\nline two\r\n";
    zeta.indications = std::string("\0\0\0", 3);
    zeta.administration = {"oral", "", "\x80\x81\xfe\xff"};
    zeta.contraindication = {"a;b", "\n"};
    zeta.laboratory = {"Lab\0X"s, "1 road\n\tcity"};
    zeta.autorisationNumber = -1;
    zeta.firstAutorisation = "2001/02/03";
    zeta.renewAutorisation = "\xff";
    // The first lot expires before it was made, and other lots have an empty date or texts that
    // are no dates: loading must carry such values over rather than check them.
    zeta.lots = {{"Zeta\tdrug", "L2", "2020/01/01", "2019/12/31", -258},
                 {"other name", "L1\0"s, "", "\xfe", 0},
                 {"Zeta\tdrug", "L3", "x", "y", 258}};
    PlainDescription alpha;
    alpha.name = "alpha";
    alpha.autorisationNumber = INT32_MIN;
    alpha.contraindication = {"only one"};
    PlainDescription again = zeta;
    again.lots.clear();
    again.indications = "second of its name";
    // Two descriptions share a name, and the entirely empty one stands last.
    // SavingTwiceLeavesTheSecondState depends on that position, since it expects the last
    // description to survive a removal by name.
    p.drugs = {zeta, alpha, again, PlainDescription{}};
    return p;
}

// A small catalogue that still has every kind of read in it, for cutting.
PlainPharmacy smallCatalogue() {
    // The record comes to 194 bytes, few enough to try a cut at every offset. Empty fields are
    // left among the filled ones, so lengths of zero are met as well.
    PlainPharmacy p;
    p.label = "lb";
    PlainDescription d;
    d.name = "Name";
    d.composition = {{"c", 7}};
    d.form = "f";
    d.administration = {"o"};
    d.laboratory = {"L", "ad"};
    d.autorisationNumber = 12;
    d.firstAutorisation = "0123456789";
    d.lots = {{"Name", "id", "m", "e", -3}};
    p.drugs = {d};
    return p;
}

// The names in a folder.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and cannot see a database left by another.
class DatabaseTest : public ::testing::Test {
protected:
    // Absorbs "Closing application" of every catalogue a test destroys.
    ConsoleCapture console;
    TemporaryDirectory folder;
    // The program gets no path from the tests, just the folder to run in, so this name has to be
    // the one it opens there.
    fs::path database() const { return folder / "pharmacy.cereal"; }

    std::set<std::string> folderEntries() const { return entriesOf(folder.path()); }
};

// ---- Worked examples ----------------------------------------------------

template <class T> std::string cerealBytes(T& record) {
    std::ostringstream out;
    {
        // The inner block destroys the archive before the stream's text is taken, which is
        // cereal's usual way of making sure that the output is complete.
        cereal::BinaryOutputArchive archive(out);
        archive(record);
    }
    return out.str();
}

TEST_F(DatabaseTest, CompositionWorkedExampleIsFifteenBytes) {
    tComposition element("abc", 5);
    // Eight bytes hold the length 3, three hold "abc" and four hold the number 5: 8 + 3 + 4 = 15.
    const std::string expected = fromHex("03 00 00 00 00 00 00 00 61 62 63 05 00 00 00");
    ASSERT_EQ(expected.size(), 15U);
    EXPECT_EQ(cerealBytes(element), expected);

    std::istringstream in(expected);
    cereal::BinaryInputArchive archive(in);
    tComposition back;
    archive(back);
    EXPECT_EQ(back, element);
}

TEST_F(DatabaseTest, DrugWorkedExampleIsFiftyNineBytesWithItsIntegerEncodings) {
    // Four texts, each with its eight-byte length: "A" takes 9 bytes, "L1" takes 10 and each date
    // takes 18, 55 in all. The four-byte lot size from the case's tail brings the record to 59.
    const std::string texts = fromHex("01 00 00 00 00 00 00 00 41"
                                      " 02 00 00 00 00 00 00 00 4C 31"
                                      " 0A 00 00 00 00 00 00 00 32 30 32 30 2F 30 31 2F 30 31"
                                      " 0A 00 00 00 00 00 00 00 32 30 32 32 2F 30 31 2F 30 31");
    const struct {
        std::int32_t lotSize;
        const char* tail;
    } cases[] = {{10, "0A 00 00 00"}, {-1, "FF FF FF FF"}, {258, "02 01 00 00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lotSize);
        Drug lot;
        lot.setName("A");
        lot.setId("L1");
        lot.setManufacture_date("2020/01/01");
        lot.setExpirationDate("2022/01/01");
        lot.setLotSize(c.lotSize);
        const std::string expected = texts + fromHex(c.tail);
        ASSERT_EQ(expected.size(), 59U);
        EXPECT_EQ(cerealBytes(lot), expected);

        std::istringstream in(expected);
        cereal::BinaryInputArchive archive(in);
        Drug back;
        archive(back);
        EXPECT_EQ(back, lot);
    }
}

TEST_F(DatabaseTest, EmptyCatalogueIsSixteenZeroBytesInMemoryAndOnDisk) {
    // The record of an empty catalogue is two eight-byte zeros, the length of the label and the
    // number of descriptions.
    const std::string sixteen(16, '\0');
    Pharmacy empty;
    std::ostringstream out;
    writePharmacy(empty, out);
    EXPECT_EQ(out.str(), sixteen);
    saveDatabase(empty, database().string());
    EXPECT_EQ(readFile(database()), sixteen);

    Pharmacy loaded;
    EXPECT_EQ(loadDatabase(loaded, database().string()).outcome, LoadOutcome::loaded);
    EXPECT_EQ(toPlain(loaded), PlainPharmacy{});
    Pharmacy fromMemory;
    // readPharmacy is expected to return how many bytes the record took up, not how many it was
    // given; the test with extra bytes shows the difference.
    EXPECT_EQ(readPharmacy(fromMemory, sixteen), 16U);
    EXPECT_EQ(toPlain(fromMemory), PlainPharmacy{});
}

TEST_F(DatabaseTest, OneEmptyDescriptionIsOneHundredAndEightBytes) {
    // The first 16 bytes are the empty label and a count of one. An empty description then takes
    // eleven lengths or counts of eight bytes and one four-byte number: 88 + 4 = 92, and 16 + 92 =
    // 108.
    const std::string expected =
        std::string(8, '\0') + fromHex("01 00 00 00 00 00 00 00") + std::string(92, '\0');
    ASSERT_EQ(expected.size(), 108U);
    Pharmacy pharmacy;
    pharmacy.insertDescription(Drug_description{});
    std::ostringstream out;
    writePharmacy(pharmacy, out);
    EXPECT_EQ(out.str(), expected);
    saveDatabase(pharmacy, database().string());
    EXPECT_EQ(readFile(database()), expected);

    Pharmacy loaded;
    EXPECT_EQ(readPharmacy(loaded, expected), 108U);
    const PlainPharmacy oneEmpty{"", {PlainDescription{}}};
    EXPECT_EQ(toPlain(loaded), oneEmpty);
}

// ---- Round trips -----------------------------------------------------------

TEST_F(DatabaseTest, EveryFieldAndOrderSurvivesMemoryAndFile) {
    const PlainPharmacy model = richCatalogue();
    const std::string bytes = encode(model);

    Pharmacy fromMemory;
    // Loading and writing are checked apart: the model comparison shows that the fields arrived,
    // and the byte comparison below shows that writing them gives the same record again.
    EXPECT_EQ(readPharmacy(fromMemory, bytes), bytes.size());
    EXPECT_EQ(toPlain(fromMemory), model);
    std::ostringstream out;
    writePharmacy(fromMemory, out);
    EXPECT_EQ(out.str(), bytes);

    writeFile(database(), bytes);
    Pharmacy fromFile;
    ASSERT_EQ(loadDatabase(fromFile, database().string()).outcome, LoadOutcome::loaded);
    EXPECT_EQ(toPlain(fromFile), model);
    const fs::path copy = folder / "copy.cereal";
    saveDatabase(fromFile, copy.string());
    EXPECT_EQ(readFile(copy), bytes);
}

TEST_F(DatabaseTest, ProgramLoadsAndSavesEveryFieldUnchanged) {
    const std::string bytes = encode(richCatalogue());
    writeFile(database(), bytes);
    // The answers are y to load the file, 9 to save and 11 to leave without saving. The menu is
    // expected twice, once after the load and once after the save.
    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), bytes);
    // No other entry may remain, so a temporary file left over from the save would fail the test
    // here.
    EXPECT_EQ(folderEntries(), std::set<std::string>{"pharmacy.cereal"});
}

TEST_F(DatabaseTest, ExtraBytesAfterTheRecordAreIgnoredAndGoneAfterSave) {
    const std::string bytes = encode(smallCatalogue());
    // The text has a zero byte inside, so the s suffix is needed for its full length to count in
    // trailingBytes.
    const std::string extra = "\x01trailing\0bytes"s;

    Pharmacy pharmacy;
    EXPECT_EQ(readPharmacy(pharmacy, bytes + extra), bytes.size());
    EXPECT_EQ(toPlain(pharmacy), smallCatalogue());

    writeFile(database(), bytes + extra);
    Pharmacy fromFile;
    const LoadResult loaded = loadDatabase(fromFile, database().string());
    EXPECT_EQ(loaded.outcome, LoadOutcome::loaded);
    EXPECT_EQ(loaded.trailingBytes, extra.size());

    // The file still has the extra bytes when the program loads it. They cause no message, and
    // since the save writes the record alone, the file shrinks to `bytes`.
    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), bytes);
}

// A file is read in blocks of 1 MiB: texts, integers and lengths that straddle
// a block's end, and a text longer than a block, load like any other.
TEST_F(DatabaseTest, FileLargerThanOneReadBlockLoadsAcrossBlockEnds) {
    PlainPharmacy model;
    model.label = std::string(3 << 20, 'L'); // spans several blocks
    for (int i = 0; i < 1500; ++i) {
        PlainDescription d;
        // Lengths that vary, so the block ends fall in texts, lengths and integers.
        d.name =
            std::string(static_cast<std::size_t>(700 + i % 97), static_cast<char>('a' + i % 26));
        d.autorisationNumber = -i;
        // The lot repeats the description's long name, so each description adds well over 1400
        // bytes and the whole file passes the 4 MiB asserted below.
        d.lots = {{d.name, std::to_string(i), "m", "e", i}};
        model.drugs.push_back(d);
    }
    const std::string bytes = encode(model);
    ASSERT_GT(bytes.size(), std::size_t{4} << 20);
    writeFile(database(), bytes);

    Pharmacy pharmacy;
    ASSERT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::loaded);
    EXPECT_EQ(toPlain(pharmacy), model);

    // Cut inside the last description's name, well past the first block. The
    // catalogue without it encodes to the offset where it starts.
    PlainPharmacy allButLast = model;
    allButLast.drugs.pop_back();
    // The count of descriptions differs between the two encodings but is eight bytes wide in both,
    // so the offsets still agree. The added 8 steps over the length of the last name.
    const std::size_t nameStart = encode(allButLast).size() + 8;
    ASSERT_EQ(bytes.substr(nameStart, 4), model.drugs.back().name.substr(0, 4));
    // The last name has 700 + 1499 % 97 = 744 characters. Keeping five of them means the loader
    // asks for 744 bytes and gets 5, however many blocks it went through before.
    writeFile(database(), bytes.substr(0, nameStart + 5));
    Pharmacy cut;
    EXPECT_EQ(readErrorOf([&] { loadDatabase(cut, database().string()); }),
              readError(model.drugs.back().name.size(), 5));
}

// ---- Read errors -----------------------------------------------------------

struct ShortFile {
    const char* name;
    std::string bytes;
    std::string message;
};

// The last case traces as follows: a label length and a count of one take 16 bytes, then 64 zero
// bytes are the eight lengths and counts up to the laboratory's address. The number that follows
// needs four bytes and finds two, hence readError(4, 2).
std::vector<ShortFile> shortFiles() {
    return {
        {"empty", "", readError(8, 0)},
        {"five bytes", "\x01\x02\x03\x04\x05", readError(8, 5)},
        {"one description announced, none there", Encoder().count(0).count(1).bytes,
         readError(8, 0)},
        {"cut inside a ten-byte label", Encoder().count(10).raw("0123").bytes, readError(10, 4)},
        {"cut inside a ten-byte name", Encoder().count(0).count(1).count(10).raw("abcdefg").bytes,
         readError(10, 7)},
        {"cut inside the authorisation number",
         Encoder().count(0).count(1).raw(std::string(64, '\0')).raw("\x01\x02").bytes,
         readError(4, 2)},
    };
}

TEST_F(DatabaseTest, ShortFilesGiveTheReadErrorInMemoryAndInTheProgram) {
    for (const ShortFile& c : shortFiles()) {
        SCOPED_TRACE(c.name);
        Pharmacy pharmacy;
        EXPECT_EQ(readErrorOf([&] { readPharmacy(pharmacy, c.bytes); }), c.message);

        writeFile(database(), c.bytes);
        const ProgramRun run = runProgram(folder.path(), "y\n11\n");
        // A failed load ends the program before any menu appears, so the 11 in the input never
        // gets to act as a menu choice.
        EXPECT_EQ(run.out, startQuestion + closing);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.exitStatus, 1);
        // The damaged file has to stay as it was; a program that went on to save would replace it
        // with an empty catalogue.
        EXPECT_EQ(readFile(database()), c.bytes);
    }
}

TEST_F(DatabaseTest, FileCutAtEveryOffsetGivesThePredictedReadError) {
    Encoder encoder;
    encoder.add(smallCatalogue());
    const std::string& bytes = encoder.bytes;
    // The full size is left out, because the uncut record loads without an error. Starting at 0
    // includes the empty file, which gives readError(8, 0).
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string cut = bytes.substr(0, size);
        const std::string expected = encoder.errorWhenCutAt(size);
        Pharmacy inMemory;
        EXPECT_EQ(readErrorOf([&] { readPharmacy(inMemory, cut); }), expected);
        writeFile(database(), cut);
        Pharmacy fromFile;
        EXPECT_EQ(readErrorOf([&] { loadDatabase(fromFile, database().string()); }), expected);
    }
}

// A damaged length or count must not make the load reserve what the file
// cannot hold; the program runs under an address-space limit to prove it.
TEST_F(DatabaseTest, DamagedLengthsAndCountsFailAtOnceWithinLittleMemory) {
    // In each case the damaged number comes first and the bytes then run out, so the error names
    // the next ordinary read. With 2^62 composition elements, 24 zero bytes supply two empty
    // elements of 12 bytes each, and the length of the third element's name gets 0 of its 8 bytes.
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"label of 2^40 bytes, 3 left", Encoder().count(1ULL << 40).raw("abc").bytes,
         "Failed to read 1099511627776 bytes from input stream! Read 3"},
        {"label of 2^64-1 bytes", Encoder().count(UINT64_MAX).raw("xy").bytes,
         readError(UINT64_MAX, 2)},
        {"2^62 descriptions in 100 bytes",
         Encoder().count(0).count(1ULL << 62).raw(std::string(84, '\0')).bytes, readError(8, 0)},
        {"2^62 composition elements",
         Encoder().count(0).count(1).count(0).count(1ULL << 62).raw(std::string(24, '\0')).bytes,
         readError(8, 0)},
        {"2^62 lots after a full description",
         Encoder().count(0).count(1).raw(std::string(84, '\0')).count(1ULL << 62).bytes,
         readError(8, 0)},
    };
    // The label's length and the count take 16 bytes and the zeros 84. Those zeros make one empty
    // description up to, but not including, its count of lots, which is the read that fails.
    ASSERT_EQ(cases[2].bytes.size(), 100U);
    RunOptions options;
    // AddressSanitizer reserves a huge range of addresses for its own records, so a program built
    // with it could not even start under a 256 MiB limit.
    if (!underAddressSanitizer) {
        options.addressSpaceLimit = 256ULL << 20;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pharmacy pharmacy;
        EXPECT_EQ(readErrorOf([&] { readPharmacy(pharmacy, c.bytes); }), c.message);

        writeFile(database(), c.bytes);
        const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
        EXPECT_EQ(run.out, startQuestion + closing);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.exitStatus, 1);
    }
}

TEST_F(DatabaseTest, ValidFileLoadsUnderTheSameMemoryLimit) {
    // Without this the limit itself could be what fails the runs above.
    if (underAddressSanitizer) {
        GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
    }
    writeFile(database(), encode(richCatalogue()));
    RunOptions options;
    options.addressSpaceLimit = 256ULL << 20;
    const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
    EXPECT_EQ(run.out, startQuestion + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(DatabaseTest, UnreadableFileIsAReadErrorNotMissing) {
    writeFile(database(), encode(smallCatalogue()));
    fs::permissions(database(), fs::perms::none);
    // The folder is opened to everyone so that the unprivileged user can reach the file, and the
    // file's own mode is the one thing in the way.
    fs::permissions(folder.path(), fs::perms::all);
    RunOptions options;
    options.unprivileged = true;
    const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
    EXPECT_EQ(run.out, startQuestion + closing);
    // The file exists, so starting with an empty catalogue would be wrong: a later save could
    // replace data the user merely could not read. The program must report a failed first read and
    // end with status 1.
    EXPECT_EQ(run.err, readError(8, 0) + "\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// ---- Missing file, directory in its place, saving twice ----------------------

TEST_F(DatabaseTest, MissingFileStartsEmptyAndTheFirstSaveCreatesIt) {
    Pharmacy pharmacy;
    // A missing file is an outcome that loadDatabase returns, not an exception, unlike the read
    // errors tested above.
    EXPECT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::fileMissing);

    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + "No database file found, the catalogue starts empty\n" +
                           menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), std::string(16, '\0'));
    EXPECT_EQ(folderEntries(), std::set<std::string>{"pharmacy.cereal"});
}

TEST_F(DatabaseTest, DirectoryInPlaceOfTheFile) {
    fs::create_directory(database());

    const ProgramRun load = runProgram(folder.path(), "y\n11\n");
    EXPECT_EQ(load.out, startQuestion + closing);
    // The directory counts as present but unreadable, so it gives the error of an empty file and
    // not the message about a missing one.
    EXPECT_EQ(load.err, readError(8, 0) + "\n");
    EXPECT_EQ(load.exitStatus, 1);

    // Answering n skips the load, so the menu is reached and choice 9 tries to write. The first
    // write is the eight-byte length of the label, which is why the message speaks of 8 bytes; a
    // failed save, unlike a failed load, leaves the program running and its exit status 0.
    const ProgramRun save = runProgram(folder.path(), "n\n9\n11\n");
    EXPECT_EQ(save.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(save.err, "Failed to write 8 bytes to output stream! Wrote 0\n");
    EXPECT_EQ(save.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(database()));
    EXPECT_TRUE(fs::is_empty(database()));
    EXPECT_EQ(folderEntries(), std::set<std::string>{"pharmacy.cereal"});
}

// A database file that is a symbolic link to a file elsewhere stays a link: the
// save replaces the file it points to, and leaves nothing behind in either folder.
TEST_F(DatabaseTest, SaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
    const fs::path elsewhere = folder / "shared";
    fs::create_directory(elsewhere);
    const fs::path real = elsewhere / "real.cereal";
    writeFile(real, encode(smallCatalogue()));
    fs::create_symlink(real, database());

    // Choice 6 removes the drug named on the next line, so the saved state differs from the loaded
    // one and the test can tell that the target was really rewritten.
    const ProgramRun run = runProgram(folder.path(), "y\n6\nName\n9\n11\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(database()));
    PlainPharmacy emptied = smallCatalogue();
    emptied.drugs.clear();
    // The label stays when the last drug goes, so the file is not the 16 zero bytes of an empty
    // catalogue but 18 bytes: a length, "lb" and a count of zero.
    EXPECT_EQ(readFile(real), encode(emptied));
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "shared"}));
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "real.cereal");
    // Counting the entries of the target's folder shows that no temporary copy was left there;
    // folderEntries above looks at the link's folder alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST_F(DatabaseTest, SavingTwiceLeavesTheSecondState) {
    PlainPharmacy before = richCatalogue();
    // With this change the first three descriptions share one name, and choice 6 is expected to
    // remove all of them at once.
    before.drugs[1].name = "Zeta\tdrug"; // every description but the last goes
    fs::create_directory(folder / "out_of_stock");
    writeFile(database(), encode(before));

    // The first save is choice 9. The second comes with choice 10, which also sets up the
    // out-of-stock file and then ends the program, so no menu follows it.
    const ProgramRun run = runProgram(folder.path(), "y\n9\n6\nZeta\tdrug\n10\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + "Please enter a drug name\n" + menu +
                           "Out of stock file has been set up\n" + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    PlainPharmacy after = before;
    after.drugs = {before.drugs.back()};
    EXPECT_EQ(readFile(database()), encode(after));
}

// ---- Failed saves ------------------------------------------------------------

// A write that fails part way, made real with a file-size limit; the
// previous file must survive and the menu come back.
TEST_F(DatabaseTest, FailedSaveKeepsThePreviousFileAndReturnsToTheMenu) {
    // Both sizes of catalogue are larger than these 64 KiB, so no complete copy can be written.
    // The test writes the previous file itself, outside the limited run.
    constexpr rlim_t limit = 64 << 10;
    enum class Failure { atFlush, atWrite };
    const struct {
        const char* name;
        Failure failure;
        const char* choice;
    } cases[] = {
        {"flush of a buffered catalogue, choice 9", Failure::atFlush, "9"},
        {"flush of a buffered catalogue, choice 10", Failure::atFlush, "10"},
        {"write of an 8 MiB text", Failure::atWrite, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        PlainPharmacy previous = smallCatalogue();
        // The size decides where the failure shows: 200 KiB are expected to be held in the buffer
        // until the flush, while 8 MiB are expected to fail in the write of the text itself. The
        // two give different messages.
        const std::size_t textSize = c.failure == Failure::atWrite ? 8U << 20 : 200U << 10;
        previous.drugs[0].indications = std::string(textSize, 'i');
        const std::string bytes = encode(previous);
        writeFile(work / "pharmacy.cereal", bytes);

        RunOptions options;
        options.fileSizeLimit = limit;
        const ProgramRun run = runProgram(work.path(), "y\n"s + c.choice + "\n11\n", options);

        // The s suffix makes this a comparison of characters; two plain character pointers would
        // be compared by address. With choice 10 the report is made although the save fails, and
        // the program then returns to the menu instead of closing.
        const std::string report = c.choice == "10"s ? "Out of stock file has been set up\n" : "";
        EXPECT_EQ(run.out, startQuestion + menu + report + menu + closing);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), bytes);
        // The unfinished copy has to be removed after a failure, not just left unused beside the
        // old file.
        EXPECT_FALSE(fs::exists(work / "pharmacy.cereal.tmp"));
        if (c.failure == Failure::atFlush) {
            EXPECT_EQ(run.err, "Could not save pharmacy.cereal: "s + std::strerror(EFBIG) + "\n");
        }
        if (c.failure == Failure::atWrite) {
            // The failing write is the big text's; how much of it went in
            // depends on the buffering.
            const std::string head =
                "Failed to write " + std::to_string(textSize) + " bytes to output stream! Wrote ";
            ASSERT_TRUE(run.err.starts_with(head)) << run.err;
            ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
            // Takes what stands between the fixed beginning and the final line break, for example
            // "4096" from "Wrote 4096\n". The two assertions above have to come first, because the
            // positions are worked out from that form.
            const std::string wrote = run.err.substr(head.size(), run.err.size() - head.size() - 1);
            ASSERT_FALSE(wrote.empty());
            EXPECT_EQ(wrote.find_first_not_of("0123456789"), std::string::npos) << wrote;
            // A count equal to the text's size would mean that the write had succeeded.
            EXPECT_LT(std::stoull(wrote), textSize);
        }
    }
}

// ---- What a save may not replace ---------------------------------------------

// A save replaces the database file by renaming a finished copy over it only
// where the rename changes nothing else; whatever else the name leads to is
// written through the name, and files that are not the database's are left alone.
TEST_F(DatabaseTest, SaveLeavesWhatItMayNotReplaceAsItIs) {
    const bool root = ::geteuid() == 0;
    // The program answers n to loading in these cases, so what it saves is the empty catalogue of
    // 16 zero bytes. The lambdas below hold this string by reference, so it has to be declared
    // before the cases and outlive them.
    const std::string saved = encode(PlainPharmacy{});
    const std::string failedSave = "Failed to write 8 bytes to output stream! Wrote 0\n";
    const struct {
        const char* name;
        bool needsRoot;
        // These return void because GoogleTest's ASSERT macros use a plain return. That return
        // leaves the lambda and not the test, so the steps after setUp still run.
        std::function<void(const TemporaryDirectory&)> setUp;
        std::string err;
        std::function<void(const TemporaryDirectory&)> check;
        std::string made = ""; // the one new entry of the folder besides the database file
    } cases[] = {
        {"a file with a second hard link", false,
         [](const TemporaryDirectory& work) {
             // Both names lead to one file. Renaming a new copy over the first would leave the
             // second with the old text, so the save has to write into the existing file: the
             // other name then shows the new bytes and the link count stays 2.
             writeFile(work / "pharmacy.cereal", "previous");
             fs::create_hard_link(work / "pharmacy.cereal", work / "other name");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "other name"), saved);
             EXPECT_EQ(fs::hard_link_count(work / "pharmacy.cereal"), 2U);
         }},
        {"a file of another user", true,
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             // A copy made by root would belong to root, and renaming it into place would take the
             // file from its owner. The check therefore looks at the user and group after the
             // save.
             ASSERT_EQ(::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId),
                       0);
         },
         "",
         [](const TemporaryDirectory& work) {
             struct stat status {};
             ASSERT_EQ(::stat((work / "pharmacy.cereal").c_str(), &status), 0);
             EXPECT_EQ(status.st_uid, unprivilegedId);
             EXPECT_EQ(status.st_gid, unprivilegedId);
         }},
        {"a link to a device", true,
         [](const TemporaryDirectory& work) {
             // Device numbers 1 and 3 are Linux's null device, made here under the test's own
             // folder so that a wrong rename could not harm the real one. Whatever is written to
             // it vanishes, so reading it back gives an empty text.
             ASSERT_EQ(::mknod((work / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
             fs::create_symlink("null", work / "pharmacy.cereal");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_character_file(work / "null"));
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "pharmacy.cereal"), "");
         }},
        {"a link to a file yet to be made", false,
         [](const TemporaryDirectory& work) {
             // The link is relative and its target does not exist yet. Writing through the link
             // creates the target beside it, which is why this case names an extra entry in
             // `made`.
             fs::create_symlink("made by the save", work / "pharmacy.cereal");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "made by the save"), saved);
         },
         "made by the save"},
        {"a link into a folder that does not exist", false,
         [](const TemporaryDirectory& work) {
             // The target's folder is missing, so nothing can be created through the link. The
             // save has to fail with a message, without making the folder or replacing the link by
             // a file.
             fs::create_symlink("missing/file", work / "pharmacy.cereal");
         },
         failedSave,
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_FALSE(fs::exists(work / "missing"));
         }},
        {"the temporary file's names taken already", false,
         [](const TemporaryDirectory& work) {
             // Three names that a temporary copy might take are occupied by a file, a directory
             // and a link. The save still has to succeed, and it must not write through the link,
             // which would overwrite the contents of "victim".
             writeFile(work / "pharmacy.cereal", "previous");
             writeFile(work / "pharmacy.cereal.tmp", "somebody's file");
             fs::create_directory(work / "pharmacy.cereal.tmp1");
             writeFile(work / "victim", "somebody else's file");
             fs::create_symlink("victim", work / "pharmacy.cereal.tmp2");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "pharmacy.cereal.tmp"), "somebody's file");
             EXPECT_TRUE(fs::is_empty(work / "pharmacy.cereal.tmp1"));
             EXPECT_EQ(readFile(work / "victim"), "somebody else's file");
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal.tmp2"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            continue; // making the case needs root; the others still run
        }
        TemporaryDirectory work;
        c.setUp(work);
        // Taken before the run, so the comparison at the end finds both a temporary file left
        // behind and an entry that has gone missing.
        std::set<std::string> entriesBefore = entriesOf(work.path());
        entriesBefore.insert("pharmacy.cereal");
        if (!c.made.empty()) {
            entriesBefore.insert(c.made);
        }

        const ProgramRun run = runProgram(work.path(), "n\n9\n11\n");
        EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 0);
        // Reading the null device gives nothing back, so that case is left to its own check, as is
        // the case where the save is meant to fail.
        if (c.err.empty() && !fs::is_character_file(work / "pharmacy.cereal")) {
            EXPECT_EQ(readFile(work / "pharmacy.cereal"), saved);
        }
        c.check(work);
        EXPECT_EQ(entriesOf(work.path()), entriesBefore);
    }
}

// Run as a user that file permissions bind (as `nobody` when the tests run as
// root): the save may write what that user may write, and no more.
TEST_F(DatabaseTest, PermissionsBindTheSaveAsTheyBindTheUser) {
    const std::string previous = encode(smallCatalogue());
    PlainPharmacy emptied = smallCatalogue();
    emptied.drugs.clear();
    const std::string reportMessage = "Out of stock file has been set up\n";
    const struct {
        const char* name;
        // The folder's mode governs creating and renaming entries, the file's mode governs writing
        // into it. The first two cases forbid one of these each, so a save that relied on renaming
        // alone would give a wrong result in both.
        fs::perms folderMode;
        bool fileExists;
        fs::perms fileMode;
        const char* input;
        std::string out;
        std::string err;
        // In the first case the old bytes must remain even though the folder would allow a rename
        // over them. In the second no copy can be made beside the file, so the new bytes have to
        // be written into the file itself.
        std::string fileAfter;
    } cases[] = {
        {"a read-only file in a writable folder", fs::perms::all, true,
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing,
         "Failed to write 8 bytes to output stream! Wrote 0\n", previous},
        {"a writable file in a read-only folder", fs::perms(0555), true, fs::perms(0644),
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing, "",
         encode(emptied)},
        {"a folder that cannot be listed, quit and save", fs::perms(0333), false, fs::perms::none,
         "n\n10\n", startQuestion + menu + reportMessage + closing, "", encode(PlainPharmacy{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        // The program may run as a different user from the tests, and choice 10 still needs to be
        // able to create its file in this folder.
        fs::permissions(work / "out_of_stock", fs::perms::all);
        if (c.fileExists) {
            writeFile(work / "pharmacy.cereal", previous);
            fs::permissions(work / "pharmacy.cereal", c.fileMode);
            // Run as root, the writable file is the unprivileged user's own;
            // the read-only one stays root's.
            if (::geteuid() == 0 && (c.fileMode & fs::perms::owner_write) != fs::perms::none) {
                ASSERT_EQ(
                    ::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId), 0);
            }
        }
        // This comes after the files are in place, since an ordinary user could not add them to a
        // folder with mode 0555.
        fs::permissions(work.path(), c.folderMode);

        RunOptions options;
        options.unprivileged = true;
        const ProgramRun run = runProgram(work.path(), c.input, options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), c.fileAfter);
        // A folder with mode 0333 lets an ordinary user open a file by name but not list what is
        // there, so the owner's rights are restored before entriesOf looks inside.
        fs::permissions(work.path(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(entriesOf(work.path()),
                  (std::set<std::string>{"out_of_stock", "pharmacy.cereal"}));
    }
}

// ---- The library itself as the judge of the layout -------------------------

TEST_F(DatabaseTest, FileWrittenHereReadsWithCerealsPlainArchive) {
    const PlainPharmacy model = richCatalogue();
    // cereal's plain binary archive writes numbers in the machine's own byte order, whereas
    // Encoder writes the lowest byte first. The two therefore agree on little-endian machines.
    std::ostringstream cerealOut;
    {
        PlainPharmacy copy = model;
        cereal::BinaryOutputArchive archive(cerealOut);
        archive(copy);
    }
    // The test's own encoder agrees with the library.
    ASSERT_EQ(cerealOut.str(), encode(model));

    Pharmacy pharmacy;
    readPharmacy(pharmacy, cerealOut.str());
    saveDatabase(pharmacy, database().string());

    std::ifstream file(database(), std::ios::binary);
    PlainPharmacy back;
    {
        cereal::BinaryInputArchive archive(file);
        archive(back);
    }
    EXPECT_EQ(back, model);
    // The archive stops after the last field it knows, so this check is what shows that the saved
    // file has nothing after the record.
    EXPECT_EQ(file.peek(), std::ifstream::traits_type::eof());
}

TEST_F(DatabaseTest, FileWrittenByCerealsPlainArchiveLoads) {
    PlainPharmacy model = richCatalogue();
    {
        // The block closes the file as well as the archive; without that, part of the record could
        // still be in the stream's buffer when loadDatabase opens the file.
        std::ofstream file(database(), std::ios::binary);
        cereal::BinaryOutputArchive archive(file);
        archive(model);
    }
    Pharmacy pharmacy;
    ASSERT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::loaded);
    EXPECT_EQ(toPlain(pharmacy), model);
}

TEST_F(DatabaseTest, RecordsSerializeWithCerealsArchivesDirectly) {
    const std::string bytes = encode(richCatalogue());
    std::istringstream in(bytes);
    Pharmacy pharmacy;
    {
        // Here cereal drives the program's own classes with no help from readPharmacy or
        // writePharmacy, so their serialization has to give the same layout by itself.
        cereal::BinaryInputArchive archive(in);
        archive(pharmacy);
    }
    EXPECT_EQ(toPlain(pharmacy), richCatalogue());
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive archive(out);
        archive(pharmacy);
    }
    EXPECT_EQ(out.str(), bytes);
}

} // namespace
