// Draws the hard camera frames the decoder is measured and tested on, and writes them as greyscale PNG files
// with expected.txt beside them.
//
// Usage: make-hard-frames OUTPUT_DIR
//
// Each of the four kinds (EAN-13, EAN-8, UPC-A, ITF-14) is drawn at 2, 3 and 4 pixels a module on a white label
// in a 640 x 480 frame, then again blurred, rotated by 5, 30, 90 and 180 degrees, seen at a slant, at low
// contrast (40 grey levels), with noise (sigma 30), partly covered, and under glare. Everything is drawn from fixed
// seeds: the same program writes the same files. A frame in which the label would not fit is left out. Noise does
// not compress, so only the 3 and 4 pixel symbols get a noisy frame (the set stays small enough to keep).
//
// expected.txt has one line a frame: the file name, the kind (ean13, ean8, upca, itf14) and the text the decoder
// hands back (UPC-A as its 12 digits).

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// One run of a symbol: its width in modules and whether it is a bar.
struct Run {
    double modules;
    bool bar;
};

int checkDigit(const std::string& digits) {
    int sum = 0;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) sum += (digits[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

void addPattern(std::vector<Run>& runs, const std::string& bits) {
    for (char c : bits) {
        const bool bar = c == '1';
        if (!runs.empty() && runs.back().bar == bar)
            runs.back().modules += 1;
        else
            runs.push_back({1, bar});
    }
}

const char* const kLeftOdd[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                "0110001", "0101111", "0111011", "0110111", "0001011"};

std::string leftEven(int d) {  // the G set: the R set reversed
    std::string r = kLeftOdd[d];
    for (auto& c : r) c = c == '1' ? '0' : '1';
    return std::string(r.rbegin(), r.rend());
}

std::string right(int d) {
    std::string r = kLeftOdd[d];
    for (auto& c : r) c = c == '1' ? '0' : '1';
    return r;
}

// EAN-13 (and UPC-A as the EAN-13 with a leading 0) and EAN-8, with 10 modules of quiet zone each side.
std::vector<Run> eanRuns(const std::string& code) {
    static const char* const kParity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                          "LGGLLG", "LGGGLL", "LGLGLL", "LGLGGL", "LGGLGL"};
    std::string bits = "101";
    if (code.size() == 13) {
        const char* parity = kParity[code[0] - '0'];
        for (int i = 1; i <= 6; ++i) bits += parity[i - 1] == 'L' ? kLeftOdd[code[i] - '0'] : leftEven(code[i] - '0');
        bits += "01010";
        for (int i = 7; i <= 12; ++i) bits += right(code[i] - '0');
    } else {
        for (int i = 0; i < 4; ++i) bits += kLeftOdd[code[i] - '0'];
        bits += "01010";
        for (int i = 4; i < 8; ++i) bits += right(code[i] - '0');
    }
    bits += "101";
    std::vector<Run> runs{{10, false}};
    addPattern(runs, bits);
    runs.push_back({10, false});
    return runs;
}

// ITF-14 with wide elements 2.5 narrow ones.
std::vector<Run> itfRuns(const std::string& code) {
    static const char* const kDigit[] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                         "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
    constexpr double kWide = 2.5;
    std::vector<Run> runs{{10, false}, {1, true}, {1, false}, {1, true}, {1, false}};
    for (std::size_t i = 0; i + 1 < code.size(); i += 2) {
        const char* bars = kDigit[code[i] - '0'];
        const char* spaces = kDigit[code[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            runs.push_back({bars[k] == 'w' ? kWide : 1, true});
            runs.push_back({spaces[k] == 'w' ? kWide : 1, false});
        }
    }
    runs.push_back({kWide, true});
    runs.push_back({1, false});
    runs.push_back({1, true});
    runs.push_back({10, false});
    return runs;
}

struct Symbol {
    std::string kind;
    std::string text;  // what the decoder hands back
    std::vector<Run> runs;
    double modules = 0;  // the whole width, quiet zones included
    bool barAt(double u) const {
        double x = 0;
        for (const auto& r : runs) {
            x += r.modules;
            if (u < x) return r.bar;
        }
        return false;
    }
};

Symbol makeSymbol(const std::string& kind, const std::string& stem) {
    Symbol s;
    s.kind = kind;
    const std::string full = stem + std::to_string(checkDigit(stem));
    if (kind == "upca") {
        s.text = full;
        s.runs = eanRuns("0" + full);
    } else {
        s.text = full;
        s.runs = kind == "itf14" ? itfRuns(full) : eanRuns(full);
    }
    for (const auto& r : s.runs) s.modules += r.modules;
    return s;
}

using Matrix = std::array<double, 9>;

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

Matrix inverse(const Matrix& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// The homography taking the four points from[] to to[] (solved by Gaussian elimination).
Matrix homography(const std::array<std::array<double, 2>, 4>& from, const std::array<std::array<double, 2>, 4>& to) {
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double x = from[k][0], y = from[k][1], u = to[k][0], v = to[k][1];
        double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r1, r1 + 9, a[2 * k]);
        std::copy(r2, r2 + 9, a[2 * k + 1]);
    }
    for (int col = 0; col < 8; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 8; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        std::swap(a[col], a[pivot]);
        for (int r = 0; r < 8; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 9; ++c) a[r][c] -= f * a[col][c];
        }
    }
    Matrix m;
    for (int k = 0; k < 8; ++k) m[k] = a[k][8] / a[k][k];
    m[8] = 1;
    return m;
}

struct Look {
    double bar = 30, label = 235, background = 170;
};

using Image = std::vector<double>;

// The label (symbol plus a margin) drawn through the homography toFrame, 3 x 3 samples a pixel. Label coordinates
// are pixels of the upright symbol, (0, 0) at its top left corner.
Image render(const Symbol& s, double px, double barHeight, const Matrix& toFrame, const Look& look) {
    const Matrix toLabel = inverse(toFrame);
    const double margin = 3 * px, width = s.modules * px;
    Image img(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double sum = 0;
            for (int sy = 0; sy < 3; ++sy)
                for (int sx = 0; sx < 3; ++sx) {
                    const double fx = x + (sx + 0.5) / 3, fy = y + (sy + 0.5) / 3;
                    const double w = toLabel[6] * fx + toLabel[7] * fy + toLabel[8];
                    const double u = (toLabel[0] * fx + toLabel[1] * fy + toLabel[2]) / w;
                    const double v = (toLabel[3] * fx + toLabel[4] * fy + toLabel[5]) / w;
                    if (u < -margin || u > width + margin || v < -margin || v > barHeight + margin)
                        sum += look.background;
                    else if (v >= 0 && v <= barHeight && s.barAt(u / px))
                        sum += look.bar;
                    else
                        sum += look.label;
                }
            img[y * kWidth + x] = sum / 9;
        }
    return img;
}

// Whether the whole label lands inside the frame.
bool fits(const Symbol& s, double px, double barHeight, const Matrix& toFrame) {
    const double margin = 3 * px, width = s.modules * px;
    for (double u : {-margin, width + margin})
        for (double v : {-margin, barHeight + margin}) {
            const double w = toFrame[6] * u + toFrame[7] * v + toFrame[8];
            const double x = (toFrame[0] * u + toFrame[1] * v + toFrame[2]) / w;
            const double y = (toFrame[3] * u + toFrame[4] * v + toFrame[5]) / w;
            if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return false;
        }
    return true;
}

// Centred in the frame, turned by degrees about its centre.
Matrix placed(double width, double height, double degrees) {
    const double t = degrees * kPi / 180, c = std::cos(t), s = std::sin(t);
    const Matrix toCentre{1, 0, -width / 2, 0, 1, -height / 2, 0, 0, 1};
    const Matrix turn{c, -s, 0, s, c, 0, 0, 0, 1};
    const Matrix toFrame{1, 0, kWidth / 2.0, 0, 1, kHeight / 2.0, 0, 0, 1};
    return multiply(toFrame, multiply(turn, toCentre));
}

// Seen from the left and a little below: the right edge further away (shorter) than the left.
Matrix slanted(double width, double height) {
    const double l = kWidth / 2.0 - width / 2 * 0.95, r = kWidth / 2.0 + width / 2 * 0.85;
    const double cy = kHeight / 2.0;
    return homography({{{0, 0}, {width, 0}, {width, height}, {0, height}}}, {{{l, cy - height / 2},
                                                                              {r, cy - height * 0.33},
                                                                              {r + width * 0.04, cy + height * 0.36},
                                                                              {l - width * 0.02, cy + height / 2}}});
}

void gaussianBlur(Image& img, double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(2 * radius + 1);
    double total = 0;
    for (int i = -radius; i <= radius; ++i) total += k[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    for (auto& v : k) v /= total;
    Image tmp(img.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double s = 0;
            for (int i = -radius; i <= radius; ++i)
                s += k[i + radius] * img[y * kWidth + std::clamp(x + i, 0, kWidth - 1)];
            tmp[y * kWidth + x] = s;
        }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double s = 0;
            for (int i = -radius; i <= radius; ++i)
                s += k[i + radius] * tmp[std::clamp(y + i, 0, kHeight - 1) * kWidth + x];
            img[y * kWidth + x] = s;
        }
}

// Normal deviates from a fixed-seed Mersenne Twister through Box-Muller, the same on every library.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : m_rng(seed) {}
    double next() {
        const double u1 = (m_rng() + 1.0) / 4294967297.0, u2 = m_rng() / 4294967296.0;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    }

private:
    std::mt19937 m_rng;
};

bool writePng(const Image& img, const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            row[x] = static_cast<png_byte>(std::clamp(std::lround(img[y * kWidth + x]), 0L, 255L));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-hard-frames OUTPUT_DIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    // One code a kind for each module size.
    const std::pair<const char*, std::array<const char*, 3>> kinds[] = {
        {"ean13", {"590123412345", "400638133393", "978014300723"}},
        {"ean8", {"9638507", "5512345", "4719512"}},
        {"upca", {"03600029145", "01234567890", "72527273070"}},
        {"itf14", {"1001234560001", "3083680085171", "0001234567890"}},
    };
    const char* const kConditions[] = {"clean",   "blur",        "rot5",  "rot30",    "rot90", "rot180",
                                       "slanted", "lowcontrast", "noise", "occluded", "glare"};
    std::ofstream expected(out / "expected.txt");
    std::uint32_t seed = 1;
    int written = 0;
    for (const auto& [kind, stems] : kinds)
        for (int px = 2; px <= 4; ++px) {
            const Symbol s = makeSymbol(kind, stems[px - 2]);
            const double width = s.modules * px, barHeight = 40.0 * px;
            for (const std::string condition : kConditions) {
                ++seed;
                Look look;
                Matrix toFrame = placed(width, barHeight, 0);
                if (condition == "rot5") toFrame = placed(width, barHeight, 5);
                if (condition == "rot30") toFrame = placed(width, barHeight, 30);
                if (condition == "rot90") toFrame = placed(width, barHeight, 90);
                if (condition == "rot180") toFrame = placed(width, barHeight, 180);
                if (condition == "slanted") toFrame = slanted(width, barHeight);
                if (condition == "lowcontrast") look = {108, 148, 128};
                if (condition == "noise" && px == 2) continue;
                if (!fits(s, px, barHeight, toFrame)) continue;
                Image img = render(s, px, barHeight, toFrame, look);
                if (condition == "blur") gaussianBlur(img, 0.45 * px + 0.3);
                if (condition == "noise") {
                    Noise noise(seed);
                    for (auto& v : img) v += 30 * noise.next();
                }
                if (condition == "occluded") {
                    // A thumb over the top of the bars in the middle third, a strip across the bottom left.
                    const int x0 = static_cast<int>(kWidth / 2.0 - width / 6),
                              x1 = static_cast<int>(kWidth / 2.0 + width / 6);
                    const int yTop = static_cast<int>(kHeight / 2.0 - barHeight / 2 - 10);
                    for (int y = yTop; y < yTop + static_cast<int>(barHeight * 0.6); ++y)
                        for (int x = x0; x < x1; ++x) img[y * kWidth + x] = 90;
                    const int yStrip = static_cast<int>(kHeight / 2.0 + barHeight * 0.3);
                    for (int y = yStrip; y < yStrip + static_cast<int>(barHeight * 0.12); ++y)
                        for (int x = 0; x < kWidth / 2; ++x) img[y * kWidth + x] = 200;
                }
                if (condition == "glare") {
                    const double gx = kWidth / 2.0 - width / 5, gy = kHeight / 2.0, r = 14.0 * px;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) {
                            const double d2 = (x - gx) * (x - gx) + (y - gy) * (y - gy);
                            img[y * kWidth + x] += 260 * std::exp(-d2 / (2 * r * r));
                        }
                }
                const std::string name = std::string(kind) + "-" + std::to_string(px) + "px-" + condition + ".png";
                if (!writePng(img, out / name)) {
                    std::fprintf(stderr, "make-hard-frames: cannot write %s\n", (out / name).c_str());
                    return 1;
                }
                expected << name << ' ' << kind << ' ' << s.text << '\n';
                ++written;
            }
        }
    std::printf("%d frames in %s\n", written, out.c_str());
    return expected ? 0 : 1;
}
