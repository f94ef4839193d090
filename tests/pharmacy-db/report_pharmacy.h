#pragma once

// A month of a small pharmacy, made as a pharmacist makes it, for the tests
// of report --html: drugs imported and a delivery received on 2026/03/01,
// then sales at the counter, each run through the test builds' seam that
// fixes the ledger's clock, user and process id, an hour east of UTC. One
// drug's name holds <, &, quotes and an apostrophe; one drug has no lot.

#include "fixed_clocks.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace report_pharmacy {

// 10:00 local on 2026/03/01.
constexpr long march1 = 1772355600;
constexpr long aDay = 86400;

// The name of many marks, as the page must show it, and as HTML text.
inline const std::string markedName = "Sirop <b>\"Tom\" & 'Jerry'</b>";
inline const std::string markedNameHtml =
    "Sirop &lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;";

inline RunOptions seam(long clock, const std::string& today) {
    return fixedClocks(clock, today);
}

// The lots on 2026/03/30 (the tests' today), by the days left:
//   Paracetamol P1, 4 boxes, expired 2026/03/25 (-5);
//   Aspirin A1, 3 boxes, 2026/04/10 (11); Ibuprofen I1, 5 boxes, 2026/04/20 (21);
//   Paracetamol P2, 28 boxes, 2026/05/15 (46);
//   the marked syrup's S1, 10 boxes, 2026/06/20 (82); Aspirin A2, 20
//   boxes, later.
// Sales: Aspirin 6 on 03/02 and 3 on 03/21, Paracetamol 6 on 03/10 (from
// P1), Ibuprofen 3 on 03/11, Zinc 2 on 03/16 (Z1 emptied, and gone), the
// syrup 5 on 03/27 and Paracetamol 2 on 03/28 (from P2: P1 has expired).
class Pharmacy : public testing::Test {
protected:
    void SetUp() override {
        writeFile(folder / "drugs.csv",
                  "name,form,composition,indications,administration,contraindications,"
                  "laboratory,laboratory_address,authorisation,first_authorisation,renewal\n"
                  "Aspirin,tablet,,pain,oral,,Lab A,1 Main Street,1,2020/01/01,\n"
                  "Ibuprofen,capsule,,fever,oral,,Lab B,2 High Street,2,2020/01/01,\n"
                  "Paracetamol,tablet,,fever,oral,,Lab A,1 Main Street,3,2020/01/01,\n"
                  "\"Sirop <b>\"\"Tom\"\" & 'Jerry'</b>\",syrup,,cough,oral,,Lab <C>,3 Low "
                  "Street,4,2020/01/01,\n"
                  "Vitamin C,tablet,,cold,oral,,Lab C,3 Low Street,5,2020/01/01,\n"
                  "Zinc,tablet,,cold,oral,,Lab C,3 Low Street,6,2020/01/01,\n");
        writeFile(folder / "delivery.csv", "drug,lot,manufacture,expiration,boxes\n"
                                           "Aspirin,A1,2025/01/01,2026/04/10,12\n"
                                           "Aspirin,A2,2025/01/01,2026/12/31,20\n"
                                           "Ibuprofen,I1,2025/01/01,2026/04/20,8\n"
                                           "Paracetamol,P1,2025/01/01,2026/03/25,10\n"
                                           "Paracetamol,P2,2025/01/01,2026/05/15,30\n"
                                           "\"Sirop <b>\"\"Tom\"\" & 'Jerry'</b>\",S1,"
                                           "2025/01/01,2026/06/20,15\n"
                                           "Zinc,Z1,2025/01/01,2026/06/10,2\n");
        const ProgramRun imported = tool({"import", "drugs", "drugs.csv"}, march1, "2026/03/01");
        ASSERT_EQ(imported.exitStatus, 0) << imported.err;
        const ProgramRun received =
            tool({"receive", "delivery.csv", "--today", "2026/03/01"}, march1, "2026/03/01");
        ASSERT_EQ(received.exitStatus, 0) << received.err;
        sell("Aspirin", 6, 1);
        sell("Paracetamol", 6, 9);
        sell("Ibuprofen", 3, 10);
        sell("Zinc", 2, 15);
        sell("Aspirin", 3, 20);
        sell(markedName, 5, 26);
        sell("Paracetamol", 2, 27);
    }
    ProgramRun tool(const std::vector<std::string>& arguments, long clock = march1 + 29 * aDay,
                    const std::string& today = "2026/03/30") {
        return runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM, arguments, folder.path(),
                          seam(clock, today));
    }
    // A sale at the counter `day` days after 2026/03/01.
    void sell(const std::string& drug, int boxes, int day) {
        const long clock = march1 + day * aDay;
        const std::chrono::sys_days date =
            std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::days(day);
        const std::chrono::year_month_day ymd{date};
        char today[16];
        std::snprintf(today, sizeof today, "%04d/%02u/%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        RunOptions options = seam(clock, today);
        options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
        const ProgramRun sale = runProgram(
            folder.path(), "y\n8\n" + drug + "\n" + std::to_string(boxes) + "\n9\n11\n", options);
        ASSERT_EQ(sale.exitStatus, 0) << sale.err;
    }
    // report --html PAGE --today 2026/03/30 and `more`.
    ProgramRun report(const std::string& page, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"report", "--html", page, "--today", "2026/03/30"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return tool(arguments);
    }

    TemporaryDirectory folder;
};

} // namespace report_pharmacy
