#pragma once

// The page of report --html around its sections: one HTML document holding
// its own style (a screen's and an A4 sheet's), which asks for nothing from
// elsewhere and runs nothing: its Content-Security-Policy forbids scripts,
// fonts, images and every other load.

#include <string>
#include <string_view>

// The document whose title is `title` (a text) and whose body is `body` (markup).
std::string reportPage(std::string_view title, std::string_view body);

// The policy the page carries: only its own inline style.
inline constexpr std::string_view reportContentPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
