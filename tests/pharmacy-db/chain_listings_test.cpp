// chain stock, chain lot and chain expiring against two branches that push
// to the tests' server: each branch's rows of the chain's answer are that
// branch's own stock, lot and expiring, byte for byte.
#include "chain_fixture.h"
#include "file_layout.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string today = "2027/01/04";

layout::Description drug(std::string name, std::string laboratory) {
    layout::Description made;
    made.name = std::move(name);
    made.form = "tablet";
    made.laboratory = {std::move(laboratory), "1 Main Street"};
    made.autorisationNumber = 42;
    return made;
}

// Lots of every kind a listing treats apart: expired, expiring, far off, a
// date that cannot be read, 0 boxes, fewer than 0; one id in several drugs
// and both branches; two descriptions of one name; one without lots.
layout::Catalogue northCatalogue() {
    layout::Description aspirin = drug("Aspirin", "Lab A");
    aspirin.composition = {{"acetylsalicylic acid", 500}};
    aspirin.lots = {lotOf(aspirin, "A1", "2024/01/01", "2027/01/20", 5),
                    lotOf(aspirin, "A2", "2024/01/01", "2026/12/01", 3),
                    lotOf(aspirin, "A3", "2024/01/01", "31/12/2026", 2),
                    lotOf(aspirin, "A4", "2024/01/01", "2027/01/06", 0)};
    layout::Description paracetamol = drug("Paracetamol", "Lab C");
    paracetamol.lots = {lotOf(paracetamol, "P1", "2024/01/01", "2027/03/01", 4),
                        lotOf(paracetamol, "R1", "2024/01/01", "2027/01/10", 7)};
    layout::Description secondAspirin = drug("Aspirin", "Lab B");
    secondAspirin.lots = {lotOf(secondAspirin, "R1", "2024/01/01", "2027/01/05", 1)};
    return {"north", {aspirin, paracetamol, secondAspirin, drug("Ibuprofen", "Lab B")}};
}

layout::Catalogue southCatalogue() {
    layout::Description paracetamol = drug("Paracetamol", "Lab C");
    paracetamol.lots = {lotOf(paracetamol, "R1", "2024/01/01", "2027/01/10", 2),
                        lotOf(paracetamol, "P9", "2024/01/01", "2028/01/01", 6)};
    layout::Description codeine = drug("Codeine", "Lab D");
    codeine.lots = {lotOf(codeine, "C1", "2024/01/01", "2027/01/05", -1),
                    lotOf(codeine, "C2", "2024/01/01", "2026/11/30", 0),
                    lotOf(codeine, "C3", "2024/01/01", "2027/13/01", 4)};
    return {"south", {paracetamol, codeine}};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The rows of a chain listing's CSV or JSON Lines that `branch` holds, its
// column taken out: the local listing's bytes.
std::string rowsOf(const std::string& chainOutput, const std::string& branch, bool csv) {
    std::string rows;
    for (const std::string& line : linesOf(chainOutput)) {
        const std::string csvCell = branch + ",";
        const std::string jsonKey = "{\"branch\":\"" + branch + "\",";
        if (csv && line.starts_with("branch,")) {
            rows += line.substr(7) + "\n";
        } else if (csv && line.starts_with(csvCell)) {
            rows += line.substr(csvCell.size()) + "\n";
        } else if (!csv && line.starts_with(jsonKey)) {
            rows += "{" + line.substr(jsonKey.size()) + "\n";
        }
    }
    return rows;
}

// The branches' names: their order by bytes ("South" first) is not their
// order in most locales.
const std::string north = "north";
const std::string south = "South";

class ChainListings : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        initChain();
        northRole = branchRole("north");
        southRole = branchRole("south");
        ASSERT_NO_FATAL_FAILURE(startBranch(northFolder, northCatalogue(), "Aspirin", "N5"));
        ASSERT_NO_FATAL_FAILURE(startBranch(southFolder, southCatalogue(), "Codeine", "S5"));
        push(northFolder, north, northRole);
        push(southFolder, south, southRole);
    }

    // The catalogue written as a file, then a delivery saved onto it: the
    // save starts the ledger that push vouches for.
    void startBranch(const TemporaryDirectory& folder, const layout::Catalogue& catalogue,
                     const std::string& drugName, const std::string& lot) {
        writeFile(folder / "pharmacy.cereal", layout::encode(catalogue));
        writeFile(folder / "delivery.csv", "drug,lot,manufacture,expiration,boxes\r\n" + drugName +
                                               "," + lot + ",2026/01/01,2027/06/01,1\r\n");
        const ProgramRun received =
            pharmacyDb({"receive", "delivery.csv", "--today", today}, folder.path());
        ASSERT_EQ(received.exitStatus, 0) << received.err;
    }
    // Pushed under the branch's own role.
    void push(const TemporaryDirectory& folder, const std::string& branch,
              const std::string& role) {
        const ProgramRun pushed =
            pharmacyDb({"push", "--branch", branch, "--to", conninfo(role)}, folder.path());
        ASSERT_EQ(pushed.exitStatus, 0) << pushed.err;
    }
    ProgramRun local(const TemporaryDirectory& folder, std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--today", today});
        return pharmacyDb(arguments, folder.path());
    }
    // The chain listing as the chain's owner asks it.
    ProgramRun chain(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "chain");
        arguments.insert(arguments.end(), {"--today", today, "--to", conninfo(owner)});
        return pharmacyDb(arguments, scratch.path());
    }

    std::string northRole;
    std::string southRole;
    TemporaryDirectory northFolder;
    TemporaryDirectory southFolder;
};

TEST_F(ChainListings, EachBranchsRowsAreItsOwnListingAndTheStatusIsTheirs) {
    const std::vector<std::vector<std::string>> listings = {
        {"stock"},
        {"stock", "Aspirin"},
        {"stock", "Codeine"},
        {"stock", "Nothing"},
        {"lot", "R1"},
        {"lot", "C1"},
        {"lot", "r1"},
        {"expiring"},
        {"expiring", "--within", "0"},
        {"expiring", "--within", "400", "--all"},
        {"expiring", "--within", "99999999999"},
    };
    for (const auto& listing : listings) {
        for (const std::string format : {"csv", "jsonl"}) {
            std::vector<std::string> arguments = listing;
            arguments.insert(arguments.end(), {"--format", format});
            SCOPED_TRACE(testing::PrintToString(arguments));
            const ProgramRun fromChain = chain(arguments);
            const ProgramRun fromNorth = local(northFolder, arguments);
            const ProgramRun fromSouth = local(southFolder, arguments);
            EXPECT_EQ(rowsOf(fromChain.out, north, format == "csv"), fromNorth.out);
            EXPECT_EQ(rowsOf(fromChain.out, south, format == "csv"), fromSouth.out);
            // Every row is one branch's: none is left out of the comparison.
            EXPECT_EQ(linesOf(fromChain.out).size(), linesOf(fromNorth.out).size() +
                                                         linesOf(fromSouth.out).size() -
                                                         (format == "csv" ? 1 : 0));
            EXPECT_EQ(fromChain.exitStatus,
                      fromNorth.exitStatus == 0 || fromSouth.exitStatus == 0 ? 0 : 1);
            if (fromNorth.exitStatus != 0 && fromSouth.exitStatus != 0) {
                // What is said where nothing matched: the local command's words.
                EXPECT_EQ(fromChain.err, fromNorth.err);
            }
        }
    }
}

TEST_F(ChainListings, TheTableLinesUpEveryBranchsRowsInOrder) {
    // stock and lot: branch after branch by the bytes of their names, each in
    // its catalogue's order; expiring: soonest first across the chain.
    const ProgramRun stock = chain({"stock"});
    EXPECT_EQ(stock.out,
              "branch  drug         lots  boxes  expired_boxes  earliest_expiration  laboratory\n"
              "South   Paracetamol     2      8              0  2027/01/10           Lab C\n"
              "South   Codeine         4      4              0  2026/11/30           Lab D\n"
              "north   Aspirin         5     11              3  2026/12/01           Lab A\n"
              "north   Paracetamol     2     11              0  2027/01/10           Lab C\n"
              "north   Aspirin         1      1              0  2027/01/05           Lab B\n"
              "north   Ibuprofen       0      0              0                       Lab B\n");
    EXPECT_EQ(stock.err, "");
    EXPECT_EQ(stock.exitStatus, 0);

    const ProgramRun lot = chain({"lot", "R1"});
    EXPECT_EQ(lot.out, "branch  drug         lot  manufacture  expiration  boxes  sale_order  "
                       "laboratory  authorisation\n"
                       "South   Paracetamol  R1   2024/01/01   2027/01/10      2           1  "
                       "Lab C                  42\n"
                       "north   Paracetamol  R1   2024/01/01   2027/01/10      7           2  "
                       "Lab C                  42\n"
                       "north   Aspirin      R1   2024/01/01   2027/01/05      1           1  "
                       "Lab B                  42\n");
    EXPECT_EQ(lot.exitStatus, 0);

    const ProgramRun expiring = chain({"expiring", "--within", "6"});
    EXPECT_EQ(expiring.out,
              "branch  status    days_left  expiration  drug         lot  boxes  laboratory\n"
              "north   expired         -34  2026/12/01  Aspirin      A2       3  Lab A\n"
              "South   expiring          1  2027/01/05  Codeine      C1      -1  Lab D\n"
              "north   expiring          1  2027/01/05  Aspirin      R1       1  Lab B\n"
              "South   expiring          6  2027/01/10  Paracetamol  R1       2  Lab C\n"
              "north   expiring          6  2027/01/10  Paracetamol  R1       7  Lab C\n"
              "South   bad-date             2027/13/01  Codeine      C3       4  Lab D\n"
              "north   bad-date             31/12/2026  Aspirin      A3       2  Lab A\n");
    EXPECT_EQ(expiring.exitStatus, 0);
}

TEST_F(ChainListings, APushReplacesTheBranchsRows) {
    const ProgramRun removed =
        pharmacyDb({"remove", "R1", "--reason", "recall", "--today", today}, northFolder.path());
    ASSERT_EQ(removed.exitStatus, 0) << removed.err;
    push(northFolder, north, northRole);

    const ProgramRun lot = chain({"lot", "R1", "--format", "csv"});
    EXPECT_EQ(lot.out, "branch,drug,lot,manufacture,expiration,boxes,sale_order,laboratory,"
                       "authorisation\r\n"
                       "South,Paracetamol,R1,2024/01/01,2027/01/10,2,1,Lab C,42\r\n");
    const ProgramRun stock = chain({"stock", "Aspirin", "--format", "csv"});
    EXPECT_EQ(rowsOf(stock.out, north, true),
              local(northFolder, {"stock", "Aspirin", "--format", "csv"}).out);
}

TEST_F(ChainListings, ANameNoBranchHoldsIsOfferedFromEveryBranchsDescriptions) {
    // "Cod" and "Asp" begin names of one branch each; "Lab" every laboratory.
    const ProgramRun offered = chain({"stock", "Cod"});
    EXPECT_EQ(offered.out, "branch  drug  lots  boxes  expired_boxes  earliest_expiration  "
                           "laboratory\n");
    EXPECT_EQ(offered.err, "pharmacy-db: no drug named Cod\n"
                           "pharmacy-db: did you mean \"Codeine\"?\n");
    EXPECT_EQ(offered.exitStatus, 1);
    const ProgramRun acetyl = chain({"stock", "acetyl"});
    EXPECT_EQ(acetyl.err, "pharmacy-db: no drug named acetyl\n"
                          "pharmacy-db: did you mean \"Aspirin\"?\n");
    const ProgramRun lab = chain({"stock", "lab"});
    EXPECT_EQ(lab.err, "pharmacy-db: no drug named lab\n"
                       "pharmacy-db: did you mean \"Paracetamol\", \"Codeine\", \"Aspirin\"?\n");
}

TEST_F(ChainListings, ABranchRoleSeesOnlyItsOwnRows) {
    const ProgramRun asSouth = pharmacyDb(
        {"chain", "lot", "R1", "--format", "csv", "--to", conninfo(southRole)}, scratch.path());
    EXPECT_EQ(asSouth.out, "branch,drug,lot,manufacture,expiration,boxes,sale_order,laboratory,"
                           "authorisation\r\n"
                           "South,Paracetamol,R1,2024/01/01,2027/01/10,2,1,Lab C,42\r\n");
    EXPECT_EQ(asSouth.exitStatus, 0);
}

using ChainListingRefusals = ChainTest;

TEST_F(ChainListingRefusals, NoSchemaAnUnreachableServerAndAPasswordNeverShown) {
    const ProgramRun noSchema =
        pharmacyDb({"chain", "stock", "--to", conninfo(owner)}, scratch.path());
    EXPECT_EQ(noSchema.out, "");
    EXPECT_EQ(noSchema.err, "pharmacy-db: the chain's database has no schema pharmacy_chain: run "
                            "pharmacy-db chain init there first; nothing was listed\n");
    EXPECT_EQ(noSchema.exitStatus, 2);

    const ProgramRun unreachable =
        pharmacyDb({"chain", "lot", "L1", "--to",
                    "postgresql://someone:hunter2secret@/chain?host=" + scratch.path().string()},
                   scratch.path());
    EXPECT_EQ(unreachable.out, "");
    EXPECT_EQ(unreachable.err, "pharmacy-db: the chain's database cannot be reached (connection "
                               "to server on socket \"" +
                                   scratch.path().string() +
                                   "/.s.PGSQL.5432\" failed: No such file or directory Is the "
                                   "server running locally and accepting connections on that "
                                   "socket?); nothing was listed\n");
    EXPECT_EQ(unreachable.exitStatus, 2);

    // Refused at login: said as push says it, the password never shown.
    const std::string secret = "s3cret-Word";
    const std::string keyed =
        createRole("keyed", "LOGIN PASSWORD '" + secret + "' IN ROLE password_required");
    const ProgramRun wrongPassword = pharmacyDb(
        {"chain", "stock", "--to", conninfo(keyed) + " password=wrong-" + secret}, scratch.path());
    EXPECT_EQ(wrongPassword.out, "");
    EXPECT_EQ(wrongPassword.err, "pharmacy-db: the chain's database cannot be reached "
                                 "(connection to server on socket \"" +
                                     testServerFolder() +
                                     "/.s.PGSQL.5432\" failed: FATAL: password authentication "
                                     "failed for user \"" +
                                     keyed + "\"); nothing was listed\n");
    EXPECT_EQ(wrongPassword.exitStatus, 2);

    const ProgramRun malformed =
        pharmacyDb({"chain", "expiring", "--to", "postgresql://someone:hunter2secret@[/chain"},
                   scratch.path());
    EXPECT_EQ(malformed.err, "pharmacy-db: the chain's database cannot be reached (the "
                             "connection string cannot be read); nothing was listed\n");
    EXPECT_EQ(malformed.exitStatus, 2);
}

TEST_F(ChainListingRefusals, AQueryTheServerRefusesIsStatusTwoWithItsReason) {
    initChain();
    // A role that may read the schema's version, and no branch's rows.
    const std::string reader = createRole("reader");
    sql("GRANT USAGE ON SCHEMA pharmacy_chain TO " + reader +
            "; GRANT SELECT ON pharmacy_chain.schema_version TO " + reader,
        owner);
    for (const std::string listing : {"stock", "lot", "expiring"}) {
        // csv, whose header would come before any row: not even it is written.
        std::vector<std::string> arguments{"chain", listing, "--format",
                                           "csv",   "--to",  conninfo(reader)};
        if (listing == "lot") {
            arguments.insert(arguments.begin() + 2, "L1");
        }
        const ProgramRun refused = pharmacyDb(arguments, scratch.path());
        EXPECT_EQ(refused.out, "") << listing;
        EXPECT_EQ(refused.err, "pharmacy-db: the chain's database could not be read (permission "
                               "denied for table " +
                                   std::string(listing == "stock" ? "descriptions" : "lots") +
                                   ")\n")
            << listing;
        EXPECT_EQ(refused.exitStatus, 2) << listing;
    }
}

} // namespace
