/*
 * Builds a repeatable product catalogue as one JSON text, with codes to look up in it, and a
 * separate JSON document of the barcode formats. makeCatalogue first draws the in-store codes and
 * gives them fixed positions, then writes the records in turn through Writer, and last draws the
 * hit codes and the scanned price codes from the products made. One random generator serves all
 * these steps, so adding, removing or moving a draw changes what is drawn after it.
 */
#include "Catalogue.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_set>

namespace bench {

namespace {

// Flushes standard output first, so that what was already printed comes out ahead of the message.
[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "catalogue: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

// Weights the digits 1, 3, 1, 3 from the left and returns what lifts the sum to a multiple of 10.
// The outer % 10 turns 10 into 0 when the sum is already a multiple.
int eanCheckDigit(std::string_view first12) {
    int sum = 0;
    for (std::size_t i = 0; i < first12.size(); ++i) sum += (first12[i] - '0') * (i % 2 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

// With one more digit in front the weights start at 3, so that the digit before the check place
// still weighs 3. For 1500000000000 the sum is 3 + 5 = 8 and the result 2.
int gtin14CheckDigit(std::string_view first13) {
    int sum = 0;
    for (std::size_t i = 0; i < first13.size(); ++i) sum += (first13[i] - '0') * (i % 2 ? 1 : 3);
    return (10 - sum % 10) % 10;
}

// The order matters: makeCatalogue takes the last entry as the one that names in-store products
// and expects the others to find nothing.
const std::array<Format, 10> kFormats{{
    {"XXPPPPPPPPPPD", 1, 3},
    {"XXXPPPPPPPPPD", 0, 2},
    {"XXXXPPPPPPPPD", 1, 3},
    {"XXXXXPPPPPPPD", 0, 2},
    {"XXXXXXPPPPPPD", 1, 3},
    {"XXXXXXPPPPPDD", 0, 2},
    {"XXXXXPPPPPDDD", 1, 2},
    {"XXXPPPPPDDDDD", 0, 0},
    {"XXXXXXXXXXXXD", 0, 2},
    {"XXXXXXXPPPPPD", 0, 2},
}};

// Works place by place: 2123455012348 under XXXXXXXPPPPPD gives 2123455000000. A code too short to
// fill the X places gives a shorter result, and digits beyond the format are dropped.
std::string lookupCode(std::string_view format, std::string_view code) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char f = format[i];
        if (f == 'P' || f == 'D')
            out += '0';
        else if (i < code.size())
            out += code[i];
    }
    return out;
}

namespace {

// Appends to the caller's string, which must outlive it. It keeps a single comma flag, so records
// cannot nest, and the commas between records are left to the caller.
class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}
    void key(const char* k) {
        if (!m_first) m_out += ", ";
        m_first = false;
        m_out += '"';
        m_out += k;
        m_out += "\": ";
    }
    // Nothing is escaped, so the text must hold no double quote, backslash or control character.
    void text(std::string_view s) {
        m_out += '"';
        m_out += s;
        m_out += '"';
    }
    void integer(long long v) {
        char buf[24];
        // to_chars writes no terminating zero, so the end of the number is taken from r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        m_out.append(buf, r.ptr);
    }
    // A fixed-point number written with exactly `decimals` decimals, as the back office's money columns are.
    void fixed(long long scaled, int decimals) {
        long long div = 1;
        for (int i = 0; i < decimals; ++i) div *= 10;
        integer(scaled / div);
        m_out += '.';
        // The remainder has lost its leading zeros, so they are put back: 50 with 4 decimals
        // becomes 0.0050. This needs a scaled value of 0 or more and at least one decimal.
        std::string frac = std::to_string(scaled % div);
        m_out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
        m_out += frac;
    }
    void beginRecord() {
        m_out += '{';
        m_first = true;
    }
    void endRecord() { m_out += '}'; }

private:
    std::string& m_out;
    bool m_first = true;
};

const std::vector<std::string> kBrands{"Hartley's",   "Baxter",    "Kingsmill",      "Walkers",   "Heinz",
                                       "Tetley",      "McVitie's", "Warburtons",     "Cathedral", "Yeo Valley",
                                       "Bonne Maman", "Twinings",  "Fernleigh Farm", "Old Mill",  "Pennine",
                                       "Riverside",   "Glenmoor",  "Ashby's"};
const std::vector<std::string> kKinds{
    "Strawberry Jam",     "Tomato Soup",   "Wholemeal Bread", "Ready Salted Crisps", "Baked Beans",      "Tea Bags",
    "Digestive Biscuits", "Crumpets",      "Mature Cheddar",  "Natural Yogurt",      "Apricot Conserve", "Earl Grey",
    "Free Range Eggs",    "Porridge Oats", "Orange Juice",    "Semi Skimmed Milk",   "Salted Butter",    "Basmati Rice",
    "Penne Pasta",        "Ground Coffee", "Dark Chocolate"};
const std::vector<std::string> kSizes{"340g", "400g", "800g",    "6x25g", "80 Pack", "300g", "6 Pack", "350g",
                                      "500g", "1L",   "2 Pints", "1kg",   "250g",    "227g", "12 Pack"};

}  // namespace

Catalogue makeCatalogue() {
    std::mt19937_64 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(0, 9));
        return s;
    };
    const std::array<const char*, 7> prefixes{"50", "40", "30", "87", "54", "80", "00"};

    // In-store products: the lookup code of an embedded-price code, which is itself an EAN-13 code.
    constexpr std::size_t kInStore = 64;
    std::unordered_set<std::string> codes;
    std::vector<std::string> inStore;
    while (inStore.size() < kInStore) {
        std::string head = "2" + digits(5);
        // The weights are those of eanCheckDigit. For 212345 the sum is 35, so the seventh digit
        // is 5; it weighs 1 and brings the sum to 40, and the zeros after it add nothing.
        int s = 0;
        for (std::size_t i = 0; i < head.size(); ++i) s += (head[i] - '0') * (i % 2 ? 3 : 1);
        const int seventh = (10 - s % 10) % 10;  // makes the check digit of head + "000000" a 0
        // A 0 there would make an earlier format's lookup code the same as the last one's.
        if (seventh == 0) continue;
        std::string code = head + static_cast<char>('0' + seventh) + "000000";
        if (eanCheckDigit(std::string_view(code).substr(0, 12)) != 0) fail("in-store code without a valid check digit");
        if (codes.insert(code).second) inStore.push_back(code);
    }
    std::vector<std::size_t> inStoreAt;
    // 7919 shares no factor with 100,000, so the 64 positions differ (13, 7932, 15851 and so on).
    // Were two the same, the map would keep one code and the other product would be missing from
    // the catalogue.
    for (std::size_t i = 0; i < kInStore; ++i) inStoreAt.push_back((i * 7919 + 13) % kProducts);
    std::map<std::size_t, std::string> inStoreByPosition;
    for (std::size_t i = 0; i < kInStore; ++i) inStoreByPosition[inStoreAt[i]] = inStore[i];

    Catalogue cat;
    std::string& out = cat.text;
    out.reserve(kProducts * 460);
    // Laid out as the back office writes it: a blank after each comma and colon.
    out += R"({"status": 1, "msg": "", "products": [)";
    std::vector<std::string> barcodes;
    barcodes.reserve(kProducts);
    for (std::size_t n = 0; n < kProducts; ++n) {
        std::string barcode;
        if (auto it = inStoreByPosition.find(n); it != inStoreByPosition.end()) {
            barcode = it->second;
        } else {
            do {
                barcode = prefixes[pick(0, static_cast<int>(prefixes.size()) - 1)] + digits(10);
                barcode += static_cast<char>('0' + eanCheckDigit(barcode));
            } while (!codes.insert(barcode).second);
        }
        barcodes.push_back(barcode);

        std::string name;
        // Draws again until the name has 15 to 30 characters: "Heinz Tea Bags" has 14 and is
        // refused unless a size follows. Names may repeat between products.
        do {
            name = kBrands[pick(0, static_cast<int>(kBrands.size()) - 1)] + " " +
                   kKinds[pick(0, static_cast<int>(kKinds.size()) - 1)];
            if (pick(0, 3)) name += " " + kSizes[pick(0, static_cast<int>(kSizes.size()) - 1)];
        } while (name.size() < 15 || name.size() > 30);

        const int caseSize = pick(1, 12);
        const long long unitCost = pick(20, 2500);  // in hundredths of a penny
        const int spread = pick(0, 99);
        const int suppliers = spread < 20 ? 1 : spread < 45 ? 2 : spread < 70 ? 3 : 4;

        if (n) out += ", ";
        Writer w(out);
        w.beginRecord();
        w.key("price1l1");
        // The percentage and the change to pence together divide by 10000: 2500 at 150 gives 37,
        // plus 1 is 38, written 0.38. The 1 keeps the cheapest product from a price of 0.
        w.fixed(unitCost * pick(120, 180) / 10000 + 1, 2);
        w.key("randomcode");
        w.text(barcode);
        w.key("name");
        w.text(name);
        w.key("plu");
        w.integer(static_cast<long long>(100000 + n));
        w.key("casesize");
        w.integer(caseSize);
        const char* caseKeys[4] = {"supplier1CaseCost", "supplier2CaseCost", "supplier3CaseCost", "supplier4CaseCost"};
        const char* idKeys[4] = {"supplier1", "supplier2", "supplier3", "supplier4"};
        const char* unitKeys[4] = {"supplier1UnitCost", "supplier2UnitCost", "supplier3UnitCost", "supplier4UnitCost"};
        long long unitCosts[4];
        // Unused supplier places cost 0 and still get their case and unit cost keys; just their id
        // key is left out. The lowest real cost is 20 - 15 = 5, so fixed never gets a negative
        // value.
        for (int s = 0; s < 4; ++s) unitCosts[s] = s < suppliers ? unitCost + pick(-15, 40) : 0;
        for (int s = 0; s < 4; ++s) {
            w.key(caseKeys[s]);
            w.fixed(unitCosts[s] * caseSize, 4);
        }
        for (int s = 0; s < 4; ++s) {
            if (s >= suppliers) continue;  // a product has as many suppliers as it has
            w.key(idKeys[s]);
            w.integer(pick(1, 99999));
        }
        for (int s = 0; s < 4; ++s) {
            w.key(unitKeys[s]);
            w.fixed(unitCosts[s], 4);
        }
        if (n % 3 == 0) {
            // The barcode's own check digit is left off and a new one worked out, because the
            // added leading digit shifts the weights.
            std::string outer = std::to_string(pick(1, 8)) + barcode.substr(0, 12);
            outer += static_cast<char>('0' + gtin14CheckDigit(outer));
            w.key("outercode");
            w.text(outer);
        }
        w.endRecord();
    }
    out += "]}";

    for (int i = 0; i < 1024; ++i) cat.hitCodes.push_back(barcodes[pick(0, static_cast<int>(kProducts) - 1)]);

    // Scanned in-store codes: the product's first seven digits, a price in pence and a check digit.
    while (cat.embedded.size() < 1024) {
        const std::string& product = inStore[pick(0, static_cast<int>(kInStore) - 1)];
        const int pence = pick(1, 99999);
        char price[6];
        // Padding to five digits keeps the code at 13 places: 1234 pence on product 2123455000000
        // gives 2123455012348, with the value 12.34.
        std::snprintf(price, sizeof price, "%05d", pence);
        std::string code = product.substr(0, 7) + price;
        code += static_cast<char>('0' + eanCheckDigit(code));
        if (codes.count(code)) continue;  // a product's own barcode: no embedded price to find
        bool earlier = false;
        // The first eight formats zero the seventh digit, which is not 0 in an in-store product,
        // and the ninth keeps the price digits, which are not all 0 as pence starts at 1.
        for (std::size_t f = 0; f + 1 < kFormats.size(); ++f)
            earlier = earlier || codes.count(lookupCode(kFormats[f].format, code));
        if (earlier) continue;
        if (lookupCode(kFormats.back().format, code) != product) fail("the last format does not name its product");
        cat.embedded.push_back({code, product, pence / 100.0});
    }
    return cat;
}

nlohmann::ordered_json nonPLUDocument() {
    auto list = nlohmann::ordered_json::array();
    // Each inner pair begins with a string, so the JSON library makes an object of the three
    // rather than an array of arrays.
    for (const auto& f : kFormats) list.push_back({{"format", f.format}, {"flag", f.flag}, {"dp", f.dp}});
    return nlohmann::ordered_json{{"status", 1}, {"msg", ""}, {"nonPLU", list}};
}

}  // namespace bench
