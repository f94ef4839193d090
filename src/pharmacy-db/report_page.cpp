#include "report_page.h"

#include "html.h"

namespace {

// The fonts are those on the machine: DejaVu first, which the chart's
// layout measures its texts by.
constexpr std::string_view style = R"(
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", Verdana, sans-serif; font-size: 14px; line-height: 1.4;
       color: #1d1d1d; background: #fff; margin: 2em auto; max-width: 70em; padding: 0 1em; }
h1 { font-size: 1.6em; margin: 0 0 0.4em; }
h2 { font-size: 1.2em; margin: 1.6em 0 0.4em; border-bottom: 1px solid #ccc; }
dl.heading { display: grid; grid-template-columns: max-content 1fr; gap: 0.1em 1em; margin: 0; }
dl.heading dt { font-weight: bold; }
dl.heading dd { margin: 0; overflow-wrap: anywhere; }
.hash { font-family: "DejaVu Sans Mono", monospace; font-size: 0.9em; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { text-align: left; padding: 0.15em 0.6em 0.15em 0; border-bottom: 1px solid #e3e3e3;
         vertical-align: top; overflow-wrap: break-word; }
th { border-bottom: 1px solid #999; }
td:last-child { overflow-wrap: anywhere; }
.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
#ledger-week table { font-size: 0.85em; }
/* The ledger's time, user, program, operation and lot whole on their line;
   the drug and the detail wrap. */
#ledger-week td { white-space: nowrap; }
#ledger-week td:nth-child(5), #ledger-week td:last-child { white-space: normal; }
#ledger-week td:nth-child(5) { min-width: 11em; }
p.none, p.more { color: #555; font-style: italic; margin: 0.3em 0; }
svg.chart { display: block; width: 100%; height: auto; overflow: visible; }
svg.chart text { font-family: "DejaVu Sans", Verdana, sans-serif; font-size: 12px; fill: #1d1d1d; }
svg.chart .grid { stroke: #e0e0e0; stroke-width: 1; }
svg.chart .axis { stroke: #555; stroke-width: 1; }
svg.chart polyline, svg.chart .legend line { fill: none; stroke-width: 2; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { font-size: 9.5pt; margin: 0; max-width: none; padding: 0; }
  h2 { break-after: avoid-page; }
  tr, svg.chart, dl.heading { break-inside: avoid-page; }
  thead { display: table-header-group; }
}
)";

constexpr std::string_view document = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="{{policy}}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}}</title>
<style>{{style}}</style>
</head>
<body>
{{body}}</body>
</html>
)";

} // namespace

std::string reportPage(std::string_view title, std::string_view body) {
    std::string page;
    fillTemplate(page, document,
                 {{"policy", reportContentPolicy},
                  {"title", title},
                  {"style", Markup{style}},
                  {"body", Markup{body}}});
    return page;
}
