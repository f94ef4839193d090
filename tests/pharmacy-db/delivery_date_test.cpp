// The dates of a delivery note, in the forms wholesalers write, as the file
// stores them.
#include "delivery_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(StoredDeliveryDate, TakesEachFormAndStoresItAsTheFileDoes) {
    const struct {
        std::string text;
        std::optional<std::string> stored;
    } cases[] = {
        {"2025/03/07", "2025/03/07"},
        {"2024/02/29", "2024/02/29"},
        {"07/03/2025", "2025/03/07"},
        {"7/3/2025", "2025/03/07"},
        {"7/03/2025", "2025/03/07"},
        {"07/3/2025", "2025/03/07"},
        {"31/12/2025", "2025/12/31"},
        {"13/01/2025", "2025/01/13"}, // day 13, never month 13
        {"29/02/2024", "2024/02/29"},
        {"2025-03-07", "2025/03/07"},
        {"2025-3-7", "2025/03/07"},
        {"0001-01-01", "0001/01/01"},
        // Refused: dates that are none, month first, other forms.
        {"01/13/2025", std::nullopt},
        {"31/02/2025", std::nullopt},
        {"29/02/2025", std::nullopt},
        {"0/1/2025", std::nullopt},
        {"1/0/2025", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025/2/3", std::nullopt}, // the stored form stays exactly as the file reads it
        {"2025/02/30", std::nullopt},
        {"001/01/2025", std::nullopt},
        {"01/001/2025", std::nullopt},
        {"01/01/25", std::nullopt},
        {"01/01/02025", std::nullopt},
        {"25-01-01", std::nullopt},
        {"2025-001-01", std::nullopt},
        {"01-01-2025", std::nullopt},
        {"2025/03-07", std::nullopt},
        {"07/03-2025", std::nullopt},
        {"07.03.2025", std::nullopt},
        {" 07/03/2025", std::nullopt},
        {"07/03/2025 ", std::nullopt},
        {"+7/03/2025", std::nullopt},
        {"07//2025", std::nullopt},
        {"07/03/2025/", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storedDeliveryDate(c.text), c.stored) << c.text;
    }
}

} // namespace
