// report --html run as a pharmacist runs it over a month of the counter:
// the page's sections and their rows, texts shown as text, lists cut after
// 50 rows, and the page's file written whole or not at all.
#include "file_layout.h"
#include "report_pharmacy.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using report_pharmacy::markedName;
using report_pharmacy::markedNameHtml;
using report_pharmacy::Pharmacy;

namespace {

// The section of the page whose id is `id`, from its tag to its end.
std::string sectionOf(const std::string& page, const std::string& id) {
    const std::size_t start = page.find("<section id=\"" + id + "\">");
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t end = page.find("</section>\n", start);
    return page.substr(start, end + 11 - start);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The names in a folder, but those given.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

const std::string expiringHeader =
    "<table>\n<thead><tr><th class=\"number\">days left</th><th>expiration</th><th>drug</th>"
    "<th>lot</th><th class=\"number\">boxes</th><th>laboratory</th></tr></thead>\n<tbody>\n";

std::string expiringRow(int daysLeft, const std::string& date, const std::string& drug,
                        const std::string& lot, int boxes, const std::string& laboratory) {
    return "<tr><td class=\"number\">" + std::to_string(daysLeft) + "</td><td>" + date +
           "</td><td>" + drug + "</td><td>" + lot + "</td><td class=\"number\">" +
           std::to_string(boxes) + "</td><td>" + laboratory + "</td></tr>\n";
}

std::string section(const std::string& id, const std::string& title, const std::string& content) {
    return "<section id=\"" + id + "\">\n<h2>" + title + "</h2>\n" + content + "</section>\n";
}

} // namespace

TEST_F(Pharmacy, ThePageHoldsEverySectionOfTheMonth) {
    const ProgramRun run = report("week.html");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string page = readFile(folder / "week.html");

    const std::string database = readFile(folder / "pharmacy.cereal");
    const std::string head = tool({"ledger", "--head"}).out;
    ASSERT_EQ(head.size(), 65U);
    EXPECT_EQ(sectionOf(page, "heading"),
              "<section id=\"heading\">\n<h1>Pharmacy report of 2026/03/30</h1>\n"
              "<dl class=\"heading\">\n"
              "<dt>Database file</dt><dd>pharmacy.cereal</dd>\n"
              "<dt>Its SHA-256</dt><dd class=\"hash\">" +
                  sha256Hex(database) +
                  "</dd>\n"
                  "<dt>Ledger's head</dt><dd class=\"hash\">" +
                  head.substr(0, 64) +
                  "</dd>\n"
                  "<dt>Date</dt><dd>2026/03/30</dd>\n"
                  "<dt>Sales counted</dt><dd>2026/03/01 to 2026/03/30</dd>\n"
                  "</dl>\n</section>\n");

    EXPECT_EQ(sectionOf(page, "expired"),
              section("expired", "Expired lots still holding boxes",
                      expiringHeader +
                          expiringRow(-5, "2026/03/25", "Paracetamol", "P1", 4, "Lab A") +
                          "</tbody>\n</table>\n"));
    EXPECT_EQ(sectionOf(page, "expiring-30"),
              section("expiring-30", "Lots expiring in 0 to 30 days",
                      expiringHeader + expiringRow(11, "2026/04/10", "Aspirin", "A1", 3, "Lab A") +
                          expiringRow(21, "2026/04/20", "Ibuprofen", "I1", 5, "Lab B") +
                          "</tbody>\n</table>\n"));
    EXPECT_EQ(sectionOf(page, "expiring-60"),
              section("expiring-60", "Lots expiring in 31 to 60 days",
                      expiringHeader +
                          expiringRow(46, "2026/05/15", "Paracetamol", "P2", 28, "Lab A") +
                          "</tbody>\n</table>\n"));
    EXPECT_EQ(sectionOf(page, "expiring-90"),
              section("expiring-90", "Lots expiring in 61 to 90 days",
                      expiringHeader +
                          expiringRow(82, "2026/06/20", markedNameHtml, "S1", 10, "Lab &lt;C&gt;") +
                          "</tbody>\n</table>\n"));

    // As reorder --today 2026/03/30 lists them (30 days of sales):
    //   Paracetamol: 8 sold, 0.27 a day; P2's 28 sell by 2026/05/15, 46 days
    //     on, when floor(8/30 × 46) = 12 have sold: 16 expire; 12 / (8/30) =
    //     45 days; ceil(8/30 × 37 - 12) = ceil(-2.13): nothing to order.
    //   Ibuprofen: 3 sold, 0.10 a day; of I1's 5, floor(0.1 × 21) = 2 sell, 3
    //     expire; 20 days; ceil(3.7 - 2) = 2.
    //   The syrup: 5 sold, 0.17 a day; its 10 boxes all sell by 2026/06/20
    //     (floor(5/30 × 82) = 13) and last 60 days; ceil(6.17 - 10) < 0.
    //   Aspirin: 9 sold, 23 usable, nothing to order.
    //   Zinc: 2 sold, 0.07 a day, none left: 0 days; ceil(2/30 × 37) = 3.
    EXPECT_EQ(sectionOf(page, "reorder"),
              section("reorder", "What to order",
                      "<table>\n<thead><tr><th>drug</th><th class=\"number\">sold</th>"
                      "<th class=\"number\">per day</th><th class=\"number\">usable boxes</th>"
                      "<th class=\"number\">will expire</th><th class=\"number\">days left</th>"
                      "<th class=\"number\">order</th></tr></thead>\n<tbody>\n"
                      "<tr><td>Zinc</td><td class=\"number\">2</td><td class=\"number\">"
                      "0.07</td><td class=\"number\">0</td><td class=\"number\">0</td>"
                      "<td class=\"number\">0.00</td><td class=\"number\">3</td></tr>\n"
                      "<tr><td>Ibuprofen</td><td class=\"number\">3</td><td class=\"number\">"
                      "0.10</td><td class=\"number\">5</td><td class=\"number\">3</td>"
                      "<td class=\"number\">20.00</td><td class=\"number\">2</td></tr>\n"
                      "</tbody>\n</table>\n"));
    EXPECT_EQ(sectionOf(page, "without-lots"),
              section("without-lots", "Drugs without lots",
                      "<table>\n<thead><tr><th>drug</th><th>form</th><th>laboratory</th>"
                      "<th class=\"number\">sold</th></tr></thead>\n<tbody>\n<tr><td>Vitamin C"
                      "</td><td>tablet</td><td>Lab C</td><td class=\"number\">0</td></tr>\n"
                      "<tr><td>Zinc</td><td>tablet</td><td>Lab C</td><td class=\"number\">2"
                      "</td></tr>\n</tbody>\n</table>\n"));

    // The five drugs that sold, most boxes first, each a line of the 30 days.
    const std::string chart = sectionOf(page, "chart");
    EXPECT_EQ(occurrences(chart, "<polyline"), 5U);
    const std::regex line(
        "<polyline class=\"drug\" points=\"([^\"]*)\"[^>]*><title>([^<]*)</title>");
    std::vector<std::string> charted;
    std::vector<std::string> aspirin; // the height of each day's point
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), line);
         it != std::sregex_iterator(); ++it) {
        charted.push_back((*it)[2]);
        const std::string points = (*it)[1];
        EXPECT_EQ(occurrences(points, ","), 30U) << (*it)[2];
        const std::regex point(",([0-9.]+)");
        for (auto p = std::sregex_iterator(points.begin(), points.end(), point);
             charted.back() == "Aspirin" && p != std::sregex_iterator(); ++p) {
            aspirin.push_back((*p)[1]);
        }
    }
    // Aspirin's 23 boxes now, 26 before the sale of 03/21 and 32 before that
    // of 03/02, on ticks of 0 to 40 (Paracetamol's 40 of 03/01 the most):
    // 280 units high from 28 down, at 28 + 280 × (40 - boxes) / 40.
    std::vector<std::string> heights(30, "126.0");
    heights[0] = "84.0";
    std::fill(heights.begin() + 20, heights.end(), "147.0");
    EXPECT_EQ(aspirin, heights);
    EXPECT_NE(chart.find(">40</text>"), std::string::npos);
    EXPECT_EQ(charted, (std::vector<std::string>{"Aspirin", "Paracetamol", markedNameHtml,
                                                 "Ibuprofen", "Zinc"}));
    EXPECT_NE(chart.find(">2026/03/30</text>"), std::string::npos);

    // The week from 2026/03/24: the syrup's sale and Paracetamol's, each
    // with its save.
    const std::string week = sectionOf(page, "ledger-week");
    EXPECT_EQ(occurrences(week, "<tr>"), 5U);
    EXPECT_NE(week.find("<td>2026-03-27T10:00:00+01:00</td><td>ana</td><td>pharmacy</td>"
                        "<td>sell</td><td>" +
                        markedNameHtml + "</td><td>S1</td>"),
              std::string::npos);
    EXPECT_EQ(week.find("2026-03-21"), std::string::npos);

    // check --ledger: only the expired lot that holds boxes.
    EXPECT_EQ(sectionOf(page, "check"),
              section("check", "What check --ledger finds",
                      "<table>\n<thead><tr><th>code</th><th>drug</th><th>lot</th><th>detail</th>"
                      "</tr></thead>\n<tbody>\n<tr><td>expired-with-stock</td><td>Paracetamol"
                      "</td><td>P1</td><td>expired 2026/03/25, 4 boxes</td></tr>\n</tbody>\n"
                      "</table>\n"));
    const ProgramRun check =
        tool({"check", "--ledger", "--today", "2026/03/30", "--format", "csv"});
    EXPECT_EQ(check.out, "code,drug,lot,detail\r\n"
                         "expired-with-stock,Paracetamol,P1,\"expired 2026/03/25, 4 boxes\"\r\n");
}

TEST_F(Pharmacy, TextsFromTheFileAreShownNeverRun) {
    ASSERT_EQ(report("week.html").exitStatus, 0);
    const std::string page = readFile(folder / "week.html");
    EXPECT_EQ(page.find(markedName), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("Lab <C>"), std::string::npos);
    EXPECT_NE(page.find("Lab &lt;C&gt;"), std::string::npos);
    // No script, and nothing asked for from elsewhere.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "&#39;none&#39;; style-src &#39;unsafe-inline&#39;;"),
              std::string::npos);
    EXPECT_NE(page.find("@page { size: A4;"), std::string::npos);
}

TEST_F(Pharmacy, TheOptionsOfReorderSetTheWindow) {
    // Ten days, 2026/03/21 to 2026/03/30: Aspirin 3, Paracetamol 2, the syrup 5.
    ASSERT_EQ(report("ten.html", {"--history", "10", "--lead", "20", "--cover", "60"}).exitStatus,
              0);
    const std::string page = readFile(folder / "ten.html");
    EXPECT_NE(page.find("<dd>2026/03/21 to 2026/03/30</dd>"), std::string::npos);
    const std::string chart = sectionOf(page, "chart");
    EXPECT_EQ(occurrences(chart, "<polyline"), 3U);
    EXPECT_EQ(chart.find("Ibuprofen"), std::string::npos);
    // Aspirin: 0.30 a day, ceil(0.3 × 80 - 23) = 1.
    EXPECT_NE(sectionOf(page, "reorder").find("<tr><td>Aspirin</td><td class=\"number\">3</td>"),
              std::string::npos);
}

TEST_F(Pharmacy, APageThatCannotBeWrittenIsRefusedAndNothingIsLeft) {
    writeFile(folder / "old.html", "the page before");
    fs::create_directory(folder / "folder.html");
    // A FIFO would be replaced by a plain file (and opened, would wait for a reader).
    ASSERT_EQ(::mkfifo((folder / "pipe.html").c_str(), 0600), 0);
    const std::vector<std::string> before = namesIn(folder.path());
    const std::string ledger = "pharmacy.ledger";
    const struct {
        std::string page;
        std::vector<std::string> more;
        std::string err;
    } cases[] = {
        {"missing/week.html",
         {},
         "pharmacy-db: missing/week.html could not be written (No such file or directory); "
         "nothing was written\n"},
        {"folder.html",
         {},
         "pharmacy-db: folder.html could not be written (Is a directory); nothing was written\n"},
        {"pipe.html",
         {},
         "pharmacy-db: pipe.html could not be written (not a regular file); nothing was "
         "written\n"},
        {"pharmacy.cereal",
         {},
         "pharmacy-db: pharmacy.cereal is the database file or its ledger; nothing was written\n"},
        {"./pharmacy.ledger",
         {},
         "pharmacy-db: ./pharmacy.ledger is the database file or its ledger; nothing was "
         "written\n"},
        {"old.html", {"--file", "none.cereal"}, "pharmacy-db: none.ledger: no ledger\n"},
        {"old.html",
         {"--history", "0"},
         "pharmacy-db: --history: not a number of days (1 or more): 0\n"
         "Run 'pharmacy-db --help' for more information.\n"},
        {"old.html",
         {"--today", "2026/02/28"},
         "pharmacy-db: the window has no day: today (2026/02/28) is before the ledger's first "
         "entry (2026/03/01)\nRun 'pharmacy-db --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page + " " + (c.more.empty() ? "" : c.more[0]));
        std::vector<std::string> arguments{"report", "--html", c.page};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        if (std::ranges::find(c.more, "--today") == c.more.end()) {
            arguments.insert(arguments.end(), {"--today", "2026/03/30"});
        }
        const ProgramRun run = tool(arguments);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(namesIn(folder.path()), before);
        EXPECT_EQ(readFile(folder / "old.html"), "the page before");
    }
    const ProgramRun usage = tool({"report"});
    EXPECT_EQ(usage.err, "pharmacy-db: --html is required\n"
                         "Run 'pharmacy-db --help' for more information.\n");
    EXPECT_EQ(usage.exitStatus, 2);
}

// A page reached through a link is written where the link points, the
// link kept, and a page written again keeps its file's mode.
TEST_F(Pharmacy, APageThroughALinkGoesWhereItPointsWithItsMode) {
    fs::create_directory(folder / "www");
    writeFile(folder / "www" / "week.html", "the page before");
    ASSERT_EQ(::chmod((folder / "www" / "week.html").c_str(), 0640), 0);
    fs::create_symlink("www/week.html", folder / "week.html");
    const ProgramRun run = report("week.html");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(folder / "week.html"));
    EXPECT_EQ(fs::read_symlink(folder / "week.html"), "www/week.html");
    EXPECT_TRUE(readFile(folder / "www" / "week.html").starts_with("<!DOCTYPE html>"));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "www" / "week.html").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(namesIn(folder / "www"), std::vector<std::string>{"week.html"});
}

TEST_F(Pharmacy, AWriteThatFailsLeavesThePageBeforeIt) {
    writeFile(folder / "week.html", "the page before");
    const std::vector<std::string> before = namesIn(folder.path());
    RunOptions options = report_pharmacy::seam(report_pharmacy::march1, "2026/03/30");
    // The page is some 20 KB: a limit of 4 KiB fails its write part way.
    options.fileSizeLimit = 4096;
    const ProgramRun run = runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM,
                                      {"report", "--html", "week.html", "--today", "2026/03/30"},
                                      folder.path(), options);
    EXPECT_EQ(run.err, "pharmacy-db: week.html could not be written (File too large); nothing was "
                       "written\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(readFile(folder / "week.html"), "the page before");
    EXPECT_EQ(namesIn(folder.path()), before);

    // Without the limit, the page replaces it whole, with the mode a new file takes.
    ASSERT_EQ(report("week.html").exitStatus, 0);
    EXPECT_TRUE(readFile(folder / "week.html").starts_with("<!DOCTYPE html>\n"));
    EXPECT_TRUE(readFile(folder / "week.html").ends_with("</body>\n</html>\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "week.html").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(namesIn(folder.path()), before);
}

TEST_F(Pharmacy, AFolderThatTakesNoFileIsRefusedBeforeAnythingIsRead) {
    if (!unprivilegedRunsPossible()) {
        GTEST_SKIP() << "no unprivileged user to run as";
    }
    fs::create_directory(folder / "closed");
    fs::permissions(folder / "closed", fs::perms::owner_all);
    fs::permissions(folder.path(), fs::perms::all);
    RunOptions options = report_pharmacy::seam(report_pharmacy::march1, "2026/03/30");
    options.unprivileged = true;
    // The database file cannot be read by that user either: the page's
    // folder is refused first.
    const ProgramRun run =
        runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM, {"report", "--html", "closed/week.html"},
                   folder.path(), options);
    EXPECT_EQ(run.err, "pharmacy-db: closed/week.html could not be written (Permission denied); "
                       "nothing was written\n");
    EXPECT_EQ(run.exitStatus, 2);
}

namespace {

// A file of `expired` lots expired by 2026/03/30 and `lotless` drugs
// without lots, and a ledger of its one save.
void writeLargePharmacy(const fs::path& folder, int expired, int lotless) {
    layout::Catalogue catalogue;
    layout::Description many;
    many.name = "Many";
    for (int k = 0; k < expired; ++k) {
        char id[16];
        std::snprintf(id, sizeof id, "L%03d", k);
        many.lots.push_back({"Many", id, "2024/01/01", "2025/01/01", k + 1});
    }
    catalogue.drugs.push_back(many);
    for (int k = 0; k < lotless; ++k) {
        layout::Description none;
        none.name = "None " + std::to_string(1000 + k);
        catalogue.drugs.push_back(none);
    }
    const std::string bytes = layout::encode(catalogue);
    writeFile(folder / "pharmacy.cereal", bytes);
    const LedgerStamp stamp{"2026-03-01T10:00:00+01:00", "ana", "pharmacy-db", 1};
    writeFile(folder / "pharmacy.ledger",
              ledgerLine(emptySha256, stamp, saveEntry(sha256Hex(bytes), {}, "")));
}

} // namespace

TEST(ReportLists, ShowTheirFirstFiftyRowsThenHowManyMore) {
    const struct {
        int expired, lotless;
        std::string expiredMore, lotlessMore;
    } cases[] = {
        {50, 50, "", ""},
        {51, 120, "<p class=\"more\">and 1 more</p>\n", "<p class=\"more\">and 70 more</p>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expired);
        TemporaryDirectory folder;
        writeLargePharmacy(folder.path(), c.expired, c.lotless);
        const ProgramRun run =
            runCommand(PHARMACY_DB_PROGRAM,
                       {"report", "--html", "page.html", "--today", "2026/03/30"}, folder.path());
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string page = readFile(folder / "page.html");
        const std::string expired = sectionOf(page, "expired");
        EXPECT_EQ(occurrences(expired, "<tr>"), 51U);
        EXPECT_NE(expired.find("<td>L049</td>"), std::string::npos);
        EXPECT_EQ(expired.find("<td>L050</td>"), std::string::npos);
        EXPECT_TRUE(expired.ends_with("</table>\n" + c.expiredMore + "</section>\n"));
        const std::string lotless = sectionOf(page, "without-lots");
        EXPECT_EQ(occurrences(lotless, "<tr>"), 51U);
        EXPECT_NE(lotless.find("<td>None 1049</td>"), std::string::npos);
        EXPECT_EQ(lotless.find("<td>None 1050</td>"), std::string::npos);
        EXPECT_TRUE(lotless.ends_with("</table>\n" + c.lotlessMore + "</section>\n"));
        // The file's 50 or 51 expired lots are as many findings, cut the same way.
        EXPECT_EQ(occurrences(sectionOf(page, "check"), "<tr>"), 51U);
    }
}

TEST_F(Pharmacy, ABrokenLedgerIsReadUpToTheBreakWhichIsTold) {
    // Ibuprofen's sale edited to 30 boxes: the chain breaks at the line
    // after it, and the sales after it (from 2026/03/16 on) are not read.
    std::string ledger = readFile(folder / "pharmacy.ledger");
    const std::string sale = R"("operation":"sell","drug":"Ibuprofen","lot":"I1","boxes":-3)";
    ASSERT_NE(ledger.find(sale), std::string::npos);
    ledger.replace(ledger.find(sale), sale.size(),
                   R"("operation":"sell","drug":"Ibuprofen","lot":"I1","boxes":-30)");
    writeFile(folder / "pharmacy.ledger", ledger);
    const ProgramRun run = report("week.html");
    const ProgramRun check =
        tool({"check", "--ledger", "--today", "2026/03/30", "--format", "csv"});
    const std::regex broken("ledger-broken,,,\"?(line [0-9]+, after line [0-9]+: [^\"\r]*)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(check.out, found, broken)) << check.out;
    EXPECT_EQ(run.err, "pharmacy-db: pharmacy.ledger: " + found[1].str() + "\n");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string page = readFile(folder / "week.html");
    EXPECT_NE(sectionOf(page, "check")
                  .find("<tr><td>ledger-broken</td><td></td><td></td><td>" + found[1].str() +
                        "</td></tr>"),
              std::string::npos);
    // Ibuprofen sold 30: 1.00 a day, its 5 boxes last 5 days; ceil(37 - 5) = 32.
    EXPECT_NE(sectionOf(page, "reorder")
                  .find("<tr><td>Ibuprofen</td><td class=\"number\">30</td><td "
                        "class=\"number\">1.00</td>"),
              std::string::npos);
    EXPECT_EQ(occurrences(sectionOf(page, "ledger-week"), "<tr>"), 0U);
}

TEST_F(Pharmacy, AnAcknowledgedFindingIsSaidBesideTheOthers) {
    // A copy of the file put back after a sale: its lot holds the box the
    // ledger says was sold (ledger-balance, at the sale's line), and the
    // file is not the last save's (ledger-mismatch).
    const std::string before = readFile(folder / "pharmacy.cereal");
    sell("Aspirin", 1, 28);
    writeFile(folder / "pharmacy.cereal", before);
    const std::string ledger = readFile(folder / "pharmacy.ledger");
    const std::size_t saleLine = static_cast<std::size_t>(std::ranges::count(ledger, '\n')) - 1;
    const ProgramRun acknowledged = tool(
        {"ledger", "--acknowledge", std::to_string(saleLine), "--note", "a <box> found & counted"});
    ASSERT_EQ(acknowledged.exitStatus, 0) << acknowledged.err;
    ASSERT_EQ(report("week.html").exitStatus, 0);
    const std::string check = sectionOf(readFile(folder / "week.html"), "check");
    EXPECT_NE(check.find("<td>ledger-mismatch</td>"), std::string::npos);
    EXPECT_EQ(check.find("<td>ledger-balance</td>"), std::string::npos);
    EXPECT_NE(check.find("<ul class=\"acknowledged\">\n<li>ledger-balance at line " +
                         std::to_string(saleLine) +
                         " was acknowledged by ana on 2026-03-30T10:00:00+01:00: a &lt;box&gt; "
                         "found &amp; counted</li>\n</ul>\n"),
              std::string::npos)
        << check;
}
