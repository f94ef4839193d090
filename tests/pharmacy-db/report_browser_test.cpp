// The page of report --html opened in headless Chromium, as a pharmacist
// opens and prints it: printed to PDF on A4, shot as a PNG, and its DOM as
// the browser built it. What is checked is what the browser wrote (the
// files, the DOM, the console lines of its log), not its exit status or the
// rest of its standard error, which carries the container's noise. Where no
// chromium is on PATH, the tests are skipped. Nothing the page or the
// browser is given points to the network.
#include "report_pharmacy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using report_pharmacy::markedName;
using report_pharmacy::Pharmacy;

namespace {

std::optional<fs::path> chromiumOnPath() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// One run of the browser on `page` with `task`'s flags, in a profile and a
// home of its own, killed with its helpers after two minutes at most.
ProgramRun browse(const fs::path& browser, const fs::path& page,
                  const std::vector<std::string>& task) {
    TemporaryDirectory profile;
    std::vector<std::string> arguments{"--headless",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--user-data-dir=" + (profile / "profile").string(),
                                       "--enable-logging=stderr"};
    // Its sandbox needs user namespaces that a root in a container lacks.
    if (::geteuid() == 0) {
        arguments.emplace_back("--no-sandbox");
    }
    arguments.insert(arguments.end(), task.begin(), task.end());
    arguments.push_back("file://" + fs::absolute(page).string());
    RunOptions options;
    options.environment = {{"HOME", profile.path().string()},
                           {"XDG_CONFIG_HOME", (profile / "config").string()},
                           {"XDG_CACHE_HOME", (profile / "cache").string()}};
    options.ownProcessGroup = true;
    options.timeout = std::chrono::minutes(2);
    ProgramRun run = runCommand(browser, arguments, page.parent_path(), options);
    EXPECT_FALSE(run.timedOut) << "chromium ran out of time";
    return run;
}

// The lines of the browser's log that are the page's console messages
// (Chromium writes them "...:INFO:CONSOLE(LINE)] ..." or "CONSOLE:LINE]").
std::vector<std::string> consoleLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, std::regex(":CONSOLE[(:][0-9]*[)\\]]"))) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    }
    return value;
}

class PageInBrowser : public Pharmacy {
protected:
    void SetUp() override {
        const std::optional<fs::path> found = chromiumOnPath();
        if (!found) {
            GTEST_SKIP() << "no chromium on PATH (tools/install-packages --ci installs it)";
        }
        browser = *found;
        Pharmacy::SetUp();
        const ProgramRun made = report("week.html");
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        page = folder / "week.html";
    }

    fs::path browser;
    fs::path page;
};

} // namespace

TEST_F(PageInBrowser, BuildsEverySectionWithItsTextsAsTextAndNoConsoleMessage) {
    const ProgramRun run = browse(browser, page, {"--dump-dom"});
    const std::string& dom = run.out;
    EXPECT_EQ(consoleLines(run.err), std::vector<std::string>{});
    for (const char* id : {"heading", "expired", "expiring-30", "expiring-60", "expiring-90",
                           "reorder", "without-lots", "chart", "ledger-week", "check"}) {
        EXPECT_NE(dom.find("<section id=\"" + std::string(id) + "\">"), std::string::npos) << id;
    }
    // The browser serialises a text's <, > and & as references and its
    // quotes as they are: the name was read as text, and no <b> was made.
    const std::string asText = "Sirop &lt;b&gt;\"Tom\" &amp; 'Jerry'&lt;/b&gt;";
    EXPECT_NE(dom.find("<td>" + asText + "</td>"), std::string::npos);
    EXPECT_NE(dom.find("<title>" + asText + "</title>"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    // One line a drug charted, each named in the legend.
    const std::size_t chart = dom.find("<section id=\"chart\">");
    ASSERT_NE(chart, std::string::npos);
    const std::string section = dom.substr(chart, dom.find("</section>", chart) - chart);
    EXPECT_EQ(occurrences(section, "<polyline"), 5U);
    EXPECT_EQ(occurrences(section, "<g class=\"legend\">"), 5U);
    for (const std::string& drug : {std::string("Aspirin"), std::string("Paracetamol"),
                                    std::string("Ibuprofen"), std::string("Zinc"), asText}) {
        EXPECT_NE(section.find(">" + drug + "</text>"), std::string::npos) << drug;
    }
}

TEST_F(PageInBrowser, PrintsOnA4) {
    const fs::path pdf = folder / "week.pdf";
    const ProgramRun run =
        browse(browser, page, {"--print-to-pdf=" + pdf.string(), "--no-pdf-header-footer"});
    EXPECT_EQ(consoleLines(run.err), std::vector<std::string>{});
    const std::string bytes = readFile(pdf);
    ASSERT_TRUE(bytes.starts_with("%PDF-")) << "no PDF written";
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    // Every page's box is A4's, 210 x 297 mm in points (595.28 x 841.89).
    const std::regex mediaBox("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]");
    std::size_t pages = 0;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), mediaBox);
         it != std::sregex_iterator(); ++it, ++pages) {
        EXPECT_NEAR(std::stod((*it)[1]), 595.28, 1.5) << it->str();
        EXPECT_NEAR(std::stod((*it)[2]), 841.89, 1.5) << it->str();
    }
    EXPECT_GE(pages, 1U);
}

TEST_F(PageInBrowser, ShootsThePageAsAPng) {
    const fs::path png = folder / "week.png";
    const ProgramRun run =
        browse(browser, page,
               {"--screenshot=" + png.string(), "--window-size=1100,1600", "--hide-scrollbars"});
    EXPECT_EQ(consoleLines(run.err), std::vector<std::string>{});
    const std::string bytes = readFile(png);
    ASSERT_GE(bytes.size(), 33U) << "no PNG written";
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(bytes, 16), 1100U);
    EXPECT_EQ(bigEndian(bytes, 20), 1600U);
}

TEST_F(PageInBrowser, ItsPolicyForbidsAScriptAndAnImage) {
    // The page with a script and an image put in, neither of which reaches
    // the network: the policy refuses both, each with a console line.
    std::string bytes = readFile(page);
    const std::size_t body = bytes.find("<body>\n");
    ASSERT_NE(body, std::string::npos);
    bytes.insert(body + 7, "<script>console.error('ran');</script>"
                           "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">\n");
    writeFile(folder / "changed.html", bytes);
    const ProgramRun run = browse(browser, folder / "changed.html", {"--dump-dom"});
    const std::vector<std::string> lines = consoleLines(run.err);
    EXPECT_EQ(lines.size(), 2U) << run.err;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("Content Security Policy"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"ran\""), std::string::npos) << line;
    }
}

// The check of the log finds a console line where a page writes one: the
// empty list above is no check that cannot fail.
TEST(BrowserLog, AConsoleMessageOfAPageIsFound) {
    const std::optional<fs::path> browser = chromiumOnPath();
    if (!browser) {
        GTEST_SKIP() << "no chromium on PATH (tools/install-packages --ci installs it)";
    }
    TemporaryDirectory folder;
    writeFile(folder / "console.html", "<!DOCTYPE html><html><body><p>x</p>"
                                       "<script>console.error('said');</script></body></html>");
    const ProgramRun run = browse(*browser, folder / "console.html", {"--dump-dom"});
    const std::vector<std::string> lines = consoleLines(run.err);
    ASSERT_EQ(lines.size(), 1U) << run.err;
    EXPECT_NE(lines[0].find("\"said\""), std::string::npos);
}
