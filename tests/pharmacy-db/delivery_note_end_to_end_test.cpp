// A wholesaler's delivery note as receive takes it: its delimiter, its date
// forms, a manufacture date it lacks, and the lots that have expired by the
// day it comes in; import drugs' delimiter. Run as a user runs them, in a
// fresh folder: both output streams, the status and the files compared byte
// for byte.
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lots of layout::twoDrugs() as export lots writes them in CSV.
const std::string exportedBefore = "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Aspirin,L1,2023/01/01,2026/06/01,10\r\n"
                                   "Aspirin,L2,2023/02/01,2025/03/01,-2\r\n";

class DeliveryNote : public testing::Test {
protected:
    DeliveryNote() { writeFile(folder / "pharmacy.cereal", before); }

    ProgramRun run(const std::vector<std::string>& arguments) const {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }
    std::string database() const { return readFile(folder / "pharmacy.cereal"); }

    const std::string before = layout::encode(layout::twoDrugs());
    TemporaryDirectory folder;
};

TEST_F(DeliveryNote, EachDelimiterAndDateFormGoesInAsTheFileStoresIt) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string csv;
        std::string exported; // the received lot, as export lots writes it
    } cases[] = {
        {"commas by default, day first",
         {},
         "drug,lot,manufacture,expiration,boxes\r\nIbuprofen,N1,07/03/2024,31/12/2030,5\r\n",
         "Ibuprofen,N1,2024/03/07,2030/12/31,5\r\n"},
        {"semicolons, days and months of one digit",
         {"--delimiter", ";"},
         "drug;lot;manufacture;expiration;boxes\r\nIbuprofen;N1;7/3/2024;1/2/2030;5\r\n",
         "Ibuprofen,N1,2024/03/07,2030/02/01,5\r\n"},
        {"a tab named",
         {"--delimiter", "tab"},
         "drug\tlot\tmanufacture\texpiration\tboxes\nIbuprofen\tN1\t2024-03-07\t2030-2-1\t5\n",
         "Ibuprofen,N1,2024/03/07,2030/02/01,5\r\n"},
        {"a tab given as itself",
         {"--delimiter", "\t"},
         "drug\tlot\tmanufacture\texpiration\tboxes\nIbuprofen\tN, 1\t2024/03/07\t2030/12/31\t5\n",
         "Ibuprofen,\"N, 1\",2024/03/07,2030/12/31,5\r\n"},
        {"a quoted field that holds the delimiter",
         {"--delimiter", ";"},
         "drug;lot;manufacture;expiration;boxes\r\nIbuprofen;\"N;1\";13/01/2024;2030/12/31;5\r\n",
         "Ibuprofen,N;1,2024/01/13,2030/12/31,5\r\n"},
        {"a comma where semicolons part the fields",
         {"--delimiter", ";"},
         "drug;lot;manufacture;expiration;boxes\r\nIbuprofen;N,1;29/2/2024;2030-01-31;5\r\n",
         "Ibuprofen,\"N,1\",2024/02/29,2030/01/31,5\r\n"},
        {"the last delimiter given counts",
         {"--delimiter", ";", "--delimiter", ","},
         "drug,lot,manufacture,expiration,boxes\r\nIbuprofen,N1,2024/03/07,2030/12/31,5\r\n",
         "Ibuprofen,N1,2024/03/07,2030/12/31,5\r\n"},
        {"no manufacture date",
         {},
         "drug,lot,manufacture,expiration,boxes\r\nIbuprofen,N1,,2030/12/31,5\r\n",
         "Ibuprofen,N1,,2030/12/31,5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(folder / "pharmacy.cereal", before);
        writeFile(folder / "note.csv", c.csv);
        std::vector<std::string> arguments{"receive", "note.csv", "--today", "2025/01/01"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun received = run(arguments);
        EXPECT_EQ(received.out, "");
        EXPECT_EQ(received.err, "Received 1 lot (5 boxes) for 1 drug into pharmacy.cereal\n");
        EXPECT_EQ(received.exitStatus, 0);
        const ProgramRun exported = run({"export", "lots", "--format", "csv"});
        EXPECT_EQ(exported.out, exportedBefore + c.exported);
    }
}

// A lot with no manufacture date is unknown, not wrong: check finds nothing
// in it (ReceiveRoundTrip gives it back byte for byte).
TEST_F(DeliveryNote, ALotWithoutAManufactureDateIsNoFinding) {
    writeFile(folder / "note.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Ibuprofen,N1,,2030/12/31,5\r\n");
    ASSERT_EQ(run({"receive", "note.csv", "--today", "2025/01/01"}).exitStatus, 0);
    const ProgramRun check = run({"check", "--today", "2025/01/01", "--format", "csv"});
    EXPECT_EQ(check.out, "code,drug,lot,detail\r\n"
                         "negative-boxes,Aspirin,L2,boxes: -2\r\n");
    EXPECT_EQ(check.exitStatus, 1);
}

TEST_F(DeliveryNote, ADateThatIsNoneOrWrittenMonthFirstIsABadRow) {
    writeFile(folder / "note.csv", "drug;lot;manufacture;expiration;boxes\r\n"
                                   "Ibuprofen;N1;01/13/2024;2030/12/31;5\r\n"
                                   "Ibuprofen;N2;2024/01/01;31/02/2030;5\r\n"
                                   "Ibuprofen;N3;2024/01/01;;5\r\n"
                                   "Ibuprofen;N4;2024/1/5;2030/12/31;5\r\n"
                                   "Ibuprofen;N5;1-5-2024;2030/12/31;5\r\n"
                                   "Ibuprofen;N6;01/06/2024;2024-5-31;5\r\n"
                                   "Ibuprofen;N7;01/06/2024;01.06.2030;5\r\n"
                                   "Ibuprofen;N8;13/01/2024;12/01/2030;5\r\n");
    const ProgramRun bad =
        run({"receive", "note.csv", "--delimiter", ";", "--today", "2024/01/01"});
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "pharmacy-db: note.csv:2: the manufacture date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: note.csv:3: the expiration date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: note.csv:4: the expiration date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: note.csv:5: the manufacture date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: note.csv:6: the manufacture date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: note.csv:7: the expiration date is before the manufacture date\n"
              "pharmacy-db: note.csv:8: the expiration date is not a real yyyy/mm/dd date\n"
              "pharmacy-db: 7 bad rows; nothing was written\n");
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_EQ(database(), before);
}

TEST_F(DeliveryNote, ADelimiterOfMoreThanOneCharacterIsAUsageError) {
    writeFile(folder / "note.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Ibuprofen,N1,2024/01/01,2030/12/31,5\r\n");
    for (const std::string delimiter : {";;", "", "tabs", "\\t", "\"", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(delimiter));
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"receive", "note.csv"}, {"import", "drugs", "note.csv"}}) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--delimiter", delimiter});
            const ProgramRun refused = run(arguments);
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(refused.err,
                      "pharmacy-db: --delimiter: not one character, nor tab: " + delimiter +
                          "\nRun 'pharmacy-db --help' for more information.\n");
            EXPECT_EQ(refused.exitStatus, 2);
            EXPECT_EQ(database(), before);
        }
    }
}

TEST_F(DeliveryNote, ImportDrugsReadsTheDelimiterGiven) {
    writeFile(folder / "drugs.csv",
              "name\tform\tcomposition\tindications\tadministration\tcontraindications\t"
              "laboratory\tlaboratory_address\tauthorisation\tfirst_authorisation\trenewal\n"
              "Codeine\ttablet\tcodeine=30; starch=5\tcough, pain\toral\t\tLab C\t"
              "3 Low Road\t7\t2001/05/01\t\n");
    const ProgramRun imported =
        run({"import", "drugs", "drugs.csv", "--delimiter", "tab", "--dry-run", "--format", "csv"});
    EXPECT_EQ(imported.out,
              "name,form,composition,indications,administration,contraindications,laboratory,"
              "laboratory_address,authorisation,first_authorisation,renewal,lots,boxes\r\n"
              "Codeine,tablet,codeine=30; starch=5,\"cough, pain\",oral,,Lab C,3 Low Road,7,"
              "2001/05/01,,0,0\r\n");
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(imported.exitStatus, 0);
}

// A lot that has expired by the day the note comes in (--today, or the local
// date) is refused, unless --allow-expired; one that expires that day is not.
TEST_F(DeliveryNote, ALotThatHasExpiredIsRefusedUnlessAllowed) {
    writeFile(folder / "note.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Ibuprofen,N1,2024/01/01,31/05/2025,3\r\n"
                                   "Ibuprofen,N2,2024/01/01,2025-06-01,4\r\n"
                                   "Ibuprofen,N3,2024/01/01,2030/12/31,5\r\n"
                                   "Ibuprofen,N4,2026/01/01,2025/05/31,6\r\n");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
        int status;
    } cases[] = {
        {"on the day after the first lot expires",
         {"receive", "note.csv", "--today", "2025/06/01"},
         "pharmacy-db: note.csv:2: the lot has expired\n"
         "pharmacy-db: note.csv:5: the expiration date is before the manufacture date\n"
         "pharmacy-db: 2 bad rows; nothing was written\n",
         2},
        {"--today before the command",
         {"--today", "2025/06/02", "receive", "note.csv", "--dry-run"},
         "pharmacy-db: note.csv:2: the lot has expired\n"
         "pharmacy-db: note.csv:3: the lot has expired\n"
         "pharmacy-db: note.csv:5: the expiration date is before the manufacture date\n"
         "pharmacy-db: 3 bad rows; nothing was written\n",
         2},
        {"allowed",
         {"receive", "note.csv", "--today", "2025/06/01", "--allow-expired"},
         "pharmacy-db: note.csv:5: the expiration date is before the manufacture date\n"
         "pharmacy-db: 1 bad row; nothing was written\n",
         2},
        {"on the day the first lot expires",
         {"receive", "note.csv", "--today", "2025/05/31"},
         "pharmacy-db: note.csv:5: the expiration date is before the manufacture date\n"
         "pharmacy-db: 1 bad row; nothing was written\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun refused = run(c.arguments);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.err);
        EXPECT_EQ(refused.exitStatus, c.status);
        EXPECT_EQ(database(), before);
    }

    writeFile(folder / "note.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Ibuprofen,N1,2024/01/01,31/05/2025,3\r\n"
                                   "Ibuprofen,N2,2024/01/01,2025-06-01,4\r\n");
    const ProgramRun received =
        run({"receive", "note.csv", "--today", "2025/06/01", "--allow-expired"});
    EXPECT_EQ(received.err, "Received 2 lots (7 boxes) for 1 drug into pharmacy.cereal\n");
    EXPECT_EQ(received.exitStatus, 0);
    // The expired lot is in, and stock tells its boxes apart.
    const ProgramRun stock =
        run({"stock", "Ibuprofen", "--format", "csv", "--today", "2025/06/01"});
    EXPECT_EQ(stock.out, "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory\r\n"
                         "Ibuprofen,2,7,3,2025/05/31,Lab B\r\n");
    EXPECT_EQ(stock.exitStatus, 0);
}

} // namespace
