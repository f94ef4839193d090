#include "stock_chart.h"

#include "html.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// The chart's layout, in the units of its viewBox (CSS pixels at full width).
constexpr double plotLeftAtLeast = 64;
constexpr double plotRight = 48; // half a date's label, and some room
constexpr double plotTop = 28;   // the axis's name above its highest tick
constexpr double plotHeight = 280;
constexpr double dateRow = 22;   // below the plot, the dates' baseline
constexpr double legendTop = 52; // below the plot, the legend's first row
constexpr double legendRow = 20;
constexpr double swatch = 24; // a legend's sample of the line
constexpr double fontSize = 12;
// A character's width at most, for the room a text takes: wider than most
// characters of DejaVu Sans at this size, the font the page asks for first.
constexpr double characterWidth = 0.72 * fontSize;
constexpr double chartWidthAtLeast = 960;

// Ten colours told apart on screen, and on paper by the dashes of the last five.
constexpr std::array<std::string_view, 10> colours{"#4e79a7", "#f28e2b", "#e15759", "#76b7b2",
                                                   "#59a14f", "#edc948", "#b07aa1", "#ff9da7",
                                                   "#9c755f", "#79706e"};

std::string number(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", value);
    return text.data();
}

// The room a text takes: characters, not bytes, at the widest.
double textWidth(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        at += std::max<std::size_t>(utf8SequenceAt(text, at), 1);
    }
    return static_cast<double>(characters) * characterWidth;
}

} // namespace

std::vector<std::int64_t> roundTicks(std::int64_t low, std::int64_t high) {
    const std::int64_t span = std::max<std::int64_t>(high - low, 1);
    std::int64_t step = 1;
    // The smallest round step that takes the span in five steps or fewer.
    for (std::int64_t power = 1;; power *= 10) {
        const std::array<std::int64_t, 3> steps{power, 2 * power, 5 * power};
        const auto fits =
            std::ranges::find_if(steps, [&](std::int64_t s) { return span <= 5 * s; });
        if (fits != steps.end()) {
            step = *fits;
            break;
        }
    }
    // Floored and ceiled to whole steps, negative values too.
    const auto floorTo = [step](std::int64_t v) {
        return (v >= 0 ? v : v - step + 1) / step * step;
    };
    std::int64_t bottom = floorTo(low);
    std::int64_t top = floorTo(high);
    if (top < high || top == bottom) {
        top += step;
    }
    std::vector<std::int64_t> ticks;
    for (std::int64_t tick = bottom; tick <= top; tick += step) {
        ticks.push_back(tick);
    }
    return ticks;
}

std::vector<std::size_t> labelledDays(std::size_t days) {
    constexpr std::size_t mostLabels = 8;
    const std::size_t step = std::max<std::size_t>((days + mostLabels - 1) / mostLabels, 1);
    std::vector<std::size_t> labelled;
    for (std::size_t back = 0; back < days; back += step) {
        labelled.push_back(days - 1 - back);
    }
    std::ranges::reverse(labelled);
    return labelled;
}

std::string stockChartSvg(std::chrono::sys_days first, std::span<const DrugHistory> drugs) {
    if (drugs.empty()) {
        return {};
    }
    const std::size_t days = drugs.front().boxes.size();
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (const DrugHistory& drug : drugs) {
        const auto [least, most] = std::ranges::minmax(drug.boxes);
        low = std::min(low, least);
        high = std::max(high, most);
    }
    const std::vector<std::int64_t> ticks = roundTicks(low, high);
    double widestTick = 0;
    for (const std::int64_t tick : ticks) {
        widestTick = std::max(widestTick, textWidth(std::to_string(tick)));
    }
    const double left = std::max(plotLeftAtLeast, widestTick + 16);
    // Two columns of legend where every name fits in one, else one; the
    // chart as wide as its longest name needs.
    double widestName = 0;
    for (const DrugHistory& drug : drugs) {
        widestName = std::max(widestName, textWidth(drug.drug));
    }
    const double entryWidth = swatch + 8 + widestName;
    const double columnWidth = (chartWidthAtLeast - left - plotRight) / 2;
    const std::size_t legendColumns = entryWidth <= columnWidth && drugs.size() > 1 ? 2 : 1;
    const double width = std::max(chartWidthAtLeast, left + entryWidth + plotRight);
    const double plotWidth = width - left - plotRight;
    const std::size_t legendRows = (drugs.size() + legendColumns - 1) / legendColumns;
    const double plotBottom = plotTop + plotHeight;
    const double height =
        plotBottom + legendTop + static_cast<double>(legendRows - 1) * legendRow + fontSize;

    const auto x = [&](std::size_t day) {
        return days == 1
                   ? left + plotWidth / 2
                   : left + plotWidth * static_cast<double>(day) / static_cast<double>(days - 1);
    };
    const double bottomTick = static_cast<double>(ticks.front());
    const double topTick = static_cast<double>(ticks.back());
    const auto y = [&](std::int64_t boxes) {
        return plotTop +
               plotHeight * (topTick - static_cast<double>(boxes)) / (topTick - bottomTick);
    };

    std::string svg;
    fillTemplate(svg,
                 "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
                 "{{width}} {{height}}\" role=\"img\" aria-label=\"Boxes held each day\">\n"
                 "<text class=\"axis-name\" x=\"{{x}}\" y=\"{{y}}\" "
                 "text-anchor=\"end\">boxes</text>\n",
                 {{"width", Markup{number(width)}},
                  {"height", Markup{number(height)}},
                  {"x", Markup{number(left - 8)}},
                  {"y", Markup{number(plotTop - 14)}}});
    for (const std::int64_t tick : ticks) {
        fillTemplate(svg,
                     "<line class=\"grid\" x1=\"{{left}}\" y1=\"{{y}}\" x2=\"{{right}}\" "
                     "y2=\"{{y}}\"/>"
                     "<text class=\"tick\" x=\"{{label}}\" y=\"{{y}}\" dy=\"0.35em\" "
                     "text-anchor=\"end\">{{tick}}</text>\n",
                     {{"left", Markup{number(left)}},
                      {"right", Markup{number(left + plotWidth)}},
                      {"label", Markup{number(left - 8)}},
                      {"y", Markup{number(y(tick))}},
                      {"tick", tick}});
    }
    for (const std::size_t day : labelledDays(days)) {
        const std::string date =
            slashedDate(std::chrono::year_month_day{first + std::chrono::days(day)});
        fillTemplate(svg,
                     "<line class=\"axis\" x1=\"{{x}}\" y1=\"{{bottom}}\" x2=\"{{x}}\" "
                     "y2=\"{{mark}}\"/>"
                     "<text class=\"date\" x=\"{{x}}\" y=\"{{row}}\" "
                     "text-anchor=\"middle\">{{date}}</text>\n",
                     {{"x", Markup{number(x(day))}},
                      {"bottom", Markup{number(plotBottom)}},
                      {"mark", Markup{number(plotBottom + 5)}},
                      {"row", Markup{number(plotBottom + dateRow)}},
                      {"date", std::string_view(date)}});
    }
    fillTemplate(svg,
                 "<line class=\"axis\" x1=\"{{left}}\" y1=\"{{bottom}}\" x2=\"{{right}}\" "
                 "y2=\"{{bottom}}\"/>\n",
                 {{"left", Markup{number(left)}},
                  {"right", Markup{number(left + plotWidth)}},
                  {"bottom", Markup{number(plotBottom)}}});
    for (std::size_t k = 0; k < drugs.size(); ++k) {
        const DrugHistory& drug = drugs[k];
        std::string points;
        for (std::size_t day = 0; day < drug.boxes.size(); ++day) {
            if (day > 0) {
                points += ' ';
            }
            points.append(number(x(day))).append(1, ',').append(number(y(drug.boxes[day])));
        }
        const std::string_view colour = colours[k % colours.size()];
        const std::string_view dashes = k >= 5 ? " stroke-dasharray=\"7 4\"" : "";
        fillTemplate(svg,
                     "<polyline class=\"drug\" points=\"{{points}}\" stroke=\"{{colour}}\""
                     "{{dashes}}><title>{{name}}</title></polyline>"
                     "<circle cx=\"{{cx}}\" cy=\"{{cy}}\" r=\"3\" fill=\"{{colour}}\"/>\n",
                     {{"points", Markup{points}},
                      {"colour", Markup{colour}},
                      {"dashes", Markup{dashes}},
                      {"name", std::string_view(drug.drug)},
                      {"cx", Markup{number(x(drug.boxes.size() - 1))}},
                      {"cy", Markup{number(y(drug.boxes.back()))}}});
        const double entryX = left + static_cast<double>(k % legendColumns) * (plotWidth / 2);
        const double entryY =
            plotBottom + legendTop + static_cast<double>(k / legendColumns) * legendRow;
        fillTemplate(svg,
                     "<g class=\"legend\"><line x1=\"{{x}}\" y1=\"{{y}}\" x2=\"{{end}}\" "
                     "y2=\"{{y}}\" stroke=\"{{colour}}\"{{dashes}}/>"
                     "<text x=\"{{text}}\" y=\"{{y}}\" dy=\"0.35em\">{{name}}</text></g>\n",
                     {{"x", Markup{number(entryX)}},
                      {"end", Markup{number(entryX + swatch)}},
                      {"y", Markup{number(entryY)}},
                      {"colour", Markup{colour}},
                      {"dashes", Markup{dashes}},
                      {"text", Markup{number(entryX + swatch + 8)}},
                      {"name", std::string_view(drug.drug)}});
    }
    svg += "</svg>\n";
    return svg;
}
