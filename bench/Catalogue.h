#pragma once
// The product catalogue the benchmarks load: 100,000 products with every field the app requests, laid out as the
// back office writes it, with the codes the lookups scan (products' own barcodes and embedded-price codes).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

inline constexpr std::size_t kProducts = 100000;

int eanCheckDigit(std::string_view first12);
int gtin14CheckDigit(std::string_view first13);

// The embedded-barcode formats the back office sends; only the last one names the in-store products.
struct Format {
    const char* format;
    int flag;
    int dp;
};
extern const std::array<Format, 10> kFormats;

// The code the app looks up for a scanned code under a format: the digits kept, the value and check places as 0.
std::string lookupCode(std::string_view format, std::string_view code);

struct EmbeddedCase {
    std::string code;
    std::string product;  // the randomcode of the product it names
    double value;
};

struct Catalogue {
    std::string text;
    std::vector<std::string> hitCodes;   // barcodes of products, for the hit lookups
    std::vector<EmbeddedCase> embedded;  // embedded-price codes that match on the last format only
};

// The same catalogue every time (a fixed seed).
Catalogue makeCatalogue();
// The NonPLU document holding kFormats.
nlohmann::ordered_json nonPLUDocument();

}  // namespace bench
