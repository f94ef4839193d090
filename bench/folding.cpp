// The folding of a large catalogue's texts and the word matching on top of
// it: folds the name, the composition elements, the laboratory and the form
// of each of COUNT made-up descriptions (100,000 by default) into one list of
// words each, then matches a few queries against every list, and prints the
// time each step took. Run as: pharmacy_bench_folding [COUNT]
#include "store/folding.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Texts {
    std::string name;
    std::array<std::string, 3> composition;
    std::string laboratory;
    std::string form;
};

// Names of the kind a French catalogue holds: about a third have accents,
// ligatures or a sharp s, the rest are plain ASCII.
std::vector<Texts> madeUp(std::size_t count) {
    const std::array<const char*, 12> stems = {"Amoxicilline",
                                               "Parac\xc3\xa9tamol",
                                               "Ibuprof\xc3\xa8ne",
                                               "\xc5\x92strog\xc3\xa8ne",
                                               "Metformine",
                                               "Cod\xc3\xa9ine",
                                               "Omeprazole",
                                               "Acide clavulanique",
                                               "Atorvastatine",
                                               "Lorazepam",
                                               "Stra\xc3\x9f"
                                               "enmittel",
                                               "Doliprane"};
    const std::array<const char*, 5> laboratories = {"Biogaran", "Sandoz",
                                                     "Laboratoires Th\xc3\xa9"
                                                     "a",
                                                     "Mylan", "Arrow G\xc3\xa9n\xc3\xa9riques"};
    const std::array<const char*, 4> forms = {"comprim\xc3\xa9 pellicul\xc3\xa9", "g\xc3\xa9lule",
                                              "sirop", "solution buvable"};
    std::vector<Texts> texts(count);
    for (std::size_t i = 0; i < count; ++i) {
        Texts& each = texts[i];
        each.name = std::string(stems[i % stems.size()]) + ' ' + std::to_string(i % 1000) + " mg";
        for (std::size_t k = 0; k < each.composition.size(); ++k) {
            each.composition[k] = stems[(i + k * 5) % stems.size()];
        }
        each.laboratory = laboratories[i % laboratories.size()];
        each.form = forms[i % forms.size()];
    }
    return texts;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const std::vector<Texts> texts = madeUp(count);

    auto start = std::chrono::steady_clock::now();
    std::vector<FoldedWords> folded(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        folded[i].add(texts[i].name);
        for (const std::string& element : texts[i].composition) {
            folded[i].add(element);
        }
        folded[i].add(texts[i].laboratory);
        folded[i].add(texts[i].form);
    }
    std::printf("fold %zu descriptions (6 texts each): %.1f ms\n", count, millisecondsSince(start));

    for (const char* query : {"amox", "clav amox", "PARACETAMOL biogaran", "oestro gel", "zzz"}) {
        start = std::chrono::steady_clock::now();
        const WordQuery words(query);
        std::size_t matched = 0;
        for (const FoldedWords& description : folded) {
            matched += words.matches(description) ? 1 : 0;
        }
        std::printf("match \"%s\": %zu found, %.1f ms\n", query, matched, millisecondsSince(start));
    }

    start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (const Texts& each : texts) {
        bytes += foldText(each.name).size();
    }
    std::printf("foldText of every name: %.1f ms (%zu bytes)\n", millisecondsSince(start), bytes);
}
