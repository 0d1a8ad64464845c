// The camera barcode scanner's platform part: the frame hand-off, the decoder process, the image pipeline and the
// scan through CameraService, on the real photographs of the shared test data (skipped when it is absent).

#include <gtest/gtest.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "platform/camera/CameraService.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/FrameSlot.h"
#include "platform/camera/FrameSource.h"
#include "platform/camera/Symbology.h"
#include "platform/os/Clock.h"
#include "platform/os/EventLoop.h"
#include "support/FallbackReference.h"
#include "support/Program.h"
#include "support/TestApp.h"

namespace cam = platform::camera;
namespace fs = std::filesystem;

namespace {

// The initialiser runs while the globals of the test binary are set up, ahead of the test bodies;
// the constant is there just to give the setenv call a place. Program copies environ into the
// children it starts, so the brindle program gets the same setting.
const bool kDecoderSet = [] {
    setenv("BRINDLE_DECODER", BRINDLE_DECODER_EXECUTABLE, 1);
    return true;
}();

// A frame of one black pixel: the hand-off tests look at its sequence number and not at its
// picture.
std::shared_ptr<const cam::GreyFrame> frameNumbered(std::uint64_t n) {
    auto f = std::make_shared<cam::GreyFrame>();
    f->width = f->height = 1;
    f->pixels = {0};
    f->sequence = n;
    return f;
}

fs::path barcodes() { return test::testdataDir() / "barcodes"; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test would go on.
#define SKIP_WITHOUT_BARCODES() \
    if (!fs::is_directory(barcodes())) GTEST_SKIP() << "the barcode photographs are absent: " << barcodes().string();

// Gives the first line without the carriage returns and blanks at its end. A file that cannot be
// opened gives an empty string, which no accepted code equals.
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<fs::path> images(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".png") out.push_back(e.path());
    // The order in which a directory iterator lists files is unspecified; sorting makes runs
    // repeatable and the frame order predictable.
    std::sort(out.begin(), out.end());
    return out;
}

// What the app would take from a code read by the library: the expected text of the photo, UPC-A given as its
// 13-digit EAN form.
bool matches(unsigned symbology, const std::string& code, const std::string& expected) {
    // For example a UPC-A read of 036602301467 matches the expected 0036602301467. The same twelve
    // digits under another symbology do not, since the added zero is granted to UPC-A alone.
    return code == expected || (symbology == cam::UpcA && "0" + code == expected);
}

// The tests that loop over these treat the last folder apart: there the number of right reads must
// be 0, while the others are measured against libraryReads().
const char* const kFolders[] = {"ean13-1", "ean8-1", "itf-1", "upca-1", "falsepositives-1"};

// How many photos of a folder the library itself reads correctly with its default options, counting only codes
// the app may take (an ITF read counts only as a valid ITF-14).
int libraryReads(const fs::path& folder) {
    // This is the bar the app has to reach, worked out on the spot instead of being written down.
    // A photo that does not load is passed over, and one without a text file has an empty expected
    // text and so cannot count.
    int n = 0;
    for (const auto& file : images(folder)) {
        std::string why;
        const auto frame = cam::loadImageFrame(file, &why);
        if (!frame) continue;
        // The view holds a pointer to the frame's pixels and no copy, so the frame has to live as
        // long as the view is read. Lum means one grey byte a pixel, with the rows following each
        // other without gaps.
        ZXing::ImageView view(frame->pixels.data(), frame->width, frame->height, ZXing::ImageFormat::Lum);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::ITF |
                         ZXing::BarcodeFormat::UPCA);
        const auto expectedFile = fs::path(file).replace_extension(".txt");
        const std::string expected = fs::exists(expectedFile) ? readText(expectedFile) : "";
        for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
            // Whatever is not ITF, UPC-A or EAN-8 falls through to EAN-13. That is right because
            // the hints above ask for just these four formats; a fifth one added there needs its
            // own branch here.
            const unsigned s = r.format() == ZXing::BarcodeFormat::ITF    ? cam::Itf14
                               : r.format() == ZXing::BarcodeFormat::UPCA ? cam::UpcA
                               : r.format() == ZXing::BarcodeFormat::EAN8 ? cam::Ean8
                                                                          : cam::Ean13;
            if (r.isValid() && cam::acceptCode(s, r.text()) && matches(s, r.text(), expected)) {
                // A photo counts once, however many right codes the library reports on it, so the
                // number compares with the app's one code per file.
                ++n;
                break;
            }
        }
    }
    return n;
}

// A stand-in for brindle-decoder: a shell script in dir, made executable.
fs::path fakeDecoder(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto p = dir / name;
    // The stream is a temporary that closes at the end of this statement. The script is then
    // complete and no longer open for writing, which matters because Linux refuses to execute a
    // file somebody has open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// BRINDLE_DECODER names another decoder while it lives (for the programs the test starts).
struct DecoderOverride {
    explicit DecoderOverride(const fs::path& p) { setenv("BRINDLE_DECODER", p.c_str(), 1); }
    // Puts back the decoder set at start-up, not the value found by the constructor, so two of
    // these must not be nested: the end of the inner one would already undo the outer.
    ~DecoderOverride() { setenv("BRINDLE_DECODER", BRINDLE_DECODER_EXECUTABLE, 1); }
};

}  // namespace

// ---- The hand-off between capture and decoder

TEST(CameraHandOff, TheNewestWaitingFrameWinsAndEachIsTakenOnce) {
    cam::FrameSlot slot;
    // Three frames are put before any is taken. Each put replaces the frame still waiting, so the
    // take gives 3, and 1 and 2 make the two dropped ones.
    for (std::uint64_t n = 1; n <= 3; ++n) slot.put(frameNumbered(n));
    EXPECT_EQ(slot.take()->sequence, 3u);
    EXPECT_EQ(slot.dropped(), 2u);
    slot.put(frameNumbered(4));
    EXPECT_EQ(slot.take()->sequence, 4u);
    std::thread closer([&] {
        // The pause gives take() below time to be waiting already, so that the close has to wake a
        // blocked reader and not merely be noticed by a later one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slot.close();
    });
    EXPECT_EQ(slot.take(), nullptr) << "a frame taken twice, or the close did not end the wait";
    closer.join();
    // After the close a put is refused, which tells a capture thread that nobody will take its
    // frames any more.
    EXPECT_FALSE(slot.put(frameNumbered(5)));
}

// The producer offers a frame about every 0.2 ms while a decode takes at least 2 ms, so around ten
// frames pass for each one decoded. Frames numbered below 100 give no code, so the loop must end
// at the first decoded frame numbered 100 or more.
TEST(CameraHandOff, ASlowDecoderSeesOnlyNewerFramesAndStopsAtTheFirstCode) {
    cam::FrameSlot slot;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::uint64_t n = 1; n <= 400 && !stop; ++n) {
            slot.put(frameNumbered(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::uint64_t> decoded;
    const auto found = cam::runDecodeLoop(slot, [&](const cam::GreyFrame& f) -> std::optional<cam::FoundCode> {
        decoded.push_back(f.sequence);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (f.sequence < 100) return std::nullopt;
        cam::FoundCode c;
        c.text = "code of " + std::to_string(f.sequence);
        return c;
    });
    const auto decodedWhenFound = decoded.size();
    // The producer goes on offering frames for a while, so that a loop still decoding after its
    // find would have something to decode and would show up in the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    producer.join();
    ASSERT_TRUE(found);
    // The callback leaves the frame field alone, so this holds only when runDecodeLoop stamps the
    // code with the sequence of the frame it was read from.
    EXPECT_EQ(found->text, "code of " + std::to_string(found->frame));
    EXPECT_EQ(decoded.back(), found->frame);
    EXPECT_EQ(decoded.size(), decodedWhenFound) << "a frame was decoded after the code was found";
    for (std::size_t i = 1; i < decoded.size(); ++i) ASSERT_LT(decoded[i - 1], decoded[i]) << "stale or repeated";
    EXPECT_GT(slot.dropped(), 0u) << "the producer outran the decoder, so frames must have been dropped";
    // Without dropping, frames 1 to 100 would all be decoded before the first code; fewer than 100
    // decodes show that the stale ones were skipped.
    EXPECT_LT(decoded.size(), 100u);
}

// ---- What codes count

TEST(CameraSymbology, OnlyWholeCodesOfTheAskedKindCount) {
    // The first two rows differ in the check digit alone. For 3071234500001 the digits in odd
    // places add up to 17, times 3 is 51, and the others add 9: the sum 60 asks for check digit 0,
    // so a final 1 is refused. The other refusals are a wrong length (10 digits for ITF-14, 13 for
    // UPC-A, 7 for EAN-8), a letter among the digits and an empty text.
    struct Case {
        unsigned symbology;
        const char* text;
        bool accepted;
    } const cases[] = {
        {cam::Itf14, "30712345000010", true}, {cam::Itf14, "30712345000011", false},
        {cam::Itf14, "0829220875", false},    {cam::Itf14, "00012345678905", true},
        {cam::UpcA, "036602301467", true},    {cam::UpcA, "0036602301467", false},
        {cam::Ean13, "8480010001136", true},  {cam::Ean8, "4851234", false},
        {cam::Ean8, "4851234a", false},       {cam::Ean13, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cam::acceptCode(c.symbology, c.text), c.accepted) << c.text;
    std::string unknown;
    // One unknown name makes the whole list fail, even beside a good one, and the name is handed
    // back for the error message.
    EXPECT_FALSE(cam::symbologiesFromNames({"ean13", "qrcode"}, &unknown));
    EXPECT_EQ(unknown, "qrcode");
    EXPECT_EQ(*cam::symbologiesFromNames({"ean8", "ean13", "itf14", "upca"}), cam::kAllSymbologies);
}

// ---- The decoder process, as `brindle decode` uses it

TEST(CameraDecode, BrindleDecodeReadsAtLeastWhatTheLibraryReadsAndNoFalsePositive) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    for (const char* folder : kFolders) {
        std::vector<std::string> args{"decode"};
        for (const auto& f : images(barcodes() / folder)) args.push_back(f.string());
        test::Program program(args, dir.path());
        // The console goes to files, so the program must have ended before they are read;
        // otherwise the last lines could be missing.
        ASSERT_EQ(program.wait(), 0) << test::slurp(program.err);
        std::istringstream out(test::slurp(program.out));
        std::string line;
        int read = 0, lines = 0;
        while (std::getline(out, line)) {
            ++lines;
            const auto j = nlohmann::json::parse(line);
            // A null code means that the picture was looked at and held nothing to report. Its
            // line still counts, since there must be one line for each file given.
            if (j["code"].is_null()) continue;
            const auto expected = readText(fs::path(j["file"].get<std::string>()).replace_extension(".txt"));
            // The printed format name is turned back into a symbology, because matches() must know
            // whether the added zero of UPC-A applies.
            const auto format = cam::symbologiesFromNames({j["format"].get<std::string>()});
            ASSERT_TRUE(format);
            EXPECT_TRUE(matches(*format, j["code"], expected)) << line;
            if (matches(*format, j["code"], expected)) ++read;
        }
        EXPECT_EQ(lines, static_cast<int>(images(barcodes() / folder).size()));
        if (std::string(folder) == "falsepositives-1")
            EXPECT_EQ(read, 0);
        else
            EXPECT_GE(read, libraryReads(barcodes() / folder)) << folder;
    }
}

namespace {

struct HardFrame {
    fs::path file;
    std::string kind;
    std::string text;
};

fs::path hardFramesDir() { return fs::path(BRINDLE_SOURCE_DIR) / "tests" / "data" / "hard-frames"; }

// Each entry of the list is three words separated by white space, so none of them may contain a
// blank. A list that is absent gives an empty vector and no error; the callers therefore insist on
// more than 100 frames, or their loops would pass without testing anything.
std::vector<HardFrame> hardFrames() {
    std::vector<HardFrame> out;
    std::ifstream list(hardFramesDir() / "expected.txt");
    std::string name, kind, text;
    while (list >> name >> kind >> text) out.push_back({hardFramesDir() / name, kind, text});
    return out;
}

}  // namespace

// The frames of tests/data/hard-frames (blurred, turned, seen at a slant, faint, noisy, covered, under glare), each
// decoded as a frame of a stream through the decoder process, against the library driven directly with the same
// second tries.
TEST(CameraDecode, HardFramesReadAtLeastWhatTheLibraryWithTheSameSecondTriesReadsAndNothingWrong) {
    const auto frames = hardFrames();
    ASSERT_GT(frames.size(), 100u) << hardFramesDir();
    // One decoder process serves all the frames, so this also covers answers staying matched to
    // their frames over a long run. Its log lines are thrown away.
    cam::DecoderProcess decoder(BRINDLE_DECODER_EXECUTABLE, [](const std::string&) {});
    int app = 0, library = 0, byDefault = 0;
    std::map<std::string, int> appByKind;
    for (const auto& f : frames) {
        std::string why;
        auto frame = cam::loadImageFrame(f.file, &why);
        ASSERT_TRUE(frame) << f.file << ": " << why;
        // Marks the loaded picture as a frame of a stream, so that it gets the second tries of a
        // stream and not the larger set for still pictures, which the next test goes through.
        frame->still = false;
        const auto outcome = decoder.decode(*frame, cam::kAllSymbologies);
        ASSERT_NE(outcome.status, cam::DecoderProcess::Status::Failed) << f.file << ": " << outcome.problem;
        // Finding nothing is allowed and just leaves the count lower, whereas a wrong text fails
        // the test at once: a missed code can be scanned again, a misread one would be taken for
        // real.
        if (outcome.status == cam::DecoderProcess::Status::Found) {
            EXPECT_EQ(outcome.text, f.text) << f.file << " misread";
            EXPECT_EQ(cam::symbologyName(outcome.symbology), f.kind) << f.file;
            if (outcome.text == f.text) ++app, ++appByKind[f.kind];
        }
        // All three counts look at the first code alone: a right code in second place does not
        // help the library here, just as the decoder's outcome carries one text.
        const auto plain = test::readOneWay(*frame, test::ReadWay::Default, cam::kAllSymbologies);
        if (!plain->empty() && plain->front().text == f.text) ++byDefault;
        // The library itself misreads one of them (an EAN-8 along a slanted line through a UPC-A): only its right
        // reads count.
        const auto reads = test::readWithFallbacks(*frame, cam::kAllSymbologies);
        if (!reads.empty() && reads.front().text == f.text) ++library;
    }
    // The totals are compared, not the single frames: the app may miss a frame the library reads
    // when it makes up for it on another.
    EXPECT_GE(app, library);
    // The frames the library's default reading alone misses (ITF-14 at 3 pixels a module, faint and noisy frames)
    // are read too.
    EXPECT_GT(app, byDefault);
    // Indexing the map creates a 0 for a kind that was never read, so a kind that fails altogether
    // is reported here even if the totals above look good.
    for (const char* kind : {"ean13", "ean8", "upca", "itf14"}) EXPECT_GT(appByKind[kind], 0) << kind;
}

// The same frames as still pictures through `brindle decode` (every second try of a still picture, twice the size
// among them): still no false read, though a slanted line through a UPC-A can cross an EAN-8's worth of its bars.
TEST(CameraDecode, HardFramesAsStillPicturesThroughBrindleDecodeReadNothingWrong) {
    const auto frames = hardFrames();
    ASSERT_GT(frames.size(), 100u) << hardFramesDir();
    test::TempDir dir;
    std::vector<std::string> args{"decode"};
    std::map<std::string, const HardFrame*> byFile;
    for (const auto& f : frames) {
        args.push_back(f.file.string());
        // The map points into the frames vector, which is const and thus keeps its elements where
        // they are.
        byFile[f.file.string()] = &f;
    }
    test::Program program(args, dir.path());
    ASSERT_EQ(program.wait(), 0) << test::slurp(program.err);
    std::istringstream out(test::slurp(program.out));
    int lines = 0, read = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        const auto j = nlohmann::json::parse(line);
        // at() throws for a path that was not among the arguments, so a line naming an unknown
        // file fails the test. The lines are counted in the loop header, which also runs after the
        // continue for a null code.
        const HardFrame* f = byFile.at(j["file"].get<std::string>());
        if (j["code"].is_null()) continue;
        EXPECT_EQ(j["code"], f->text) << f->file << " misread";
        EXPECT_EQ(j["format"], f->kind) << f->file;
        if (j["code"] == f->text) ++read;
    }
    EXPECT_EQ(lines, static_cast<int>(frames.size()));
    EXPECT_GT(read, 100);
}

// The photographs as `brindle decode` reads them (still pictures: every second try, small ones at twice the size).
TEST(CameraDecode, BrindleDecodeReadsThePhotographsAsWellAsTheBestDecoders) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    struct Want {
        const char* folder;
        std::size_t digits;  // only codes of this length count (the ITF folder also holds other lengths)
        int atLeast;
    };
    // The counts are fixed minimums here, not taken from the library. The upca-1 row asks for 13
    // digits although UPC-A has 12, because the expected texts carry the EAN form with its leading
    // zero and the length is checked on that text.
    for (const Want& want :
         {Want{"ean13-1", 13, 14}, Want{"ean8-1", 8, 9}, Want{"itf-1", 14, 3}, Want{"upca-1", 13, 5}}) {
        std::vector<std::string> args{"decode"};
        for (const auto& f : images(barcodes() / want.folder)) args.push_back(f.string());
        test::Program program(args, dir.path());
        ASSERT_EQ(program.wait(), 0) << test::slurp(program.err);
        std::istringstream out(test::slurp(program.out));
        std::string line;
        int read = 0;
        while (std::getline(out, line)) {
            const auto j = nlohmann::json::parse(line);
            const auto expected = readText(fs::path(j["file"].get<std::string>()).replace_extension(".txt"));
            if (expected.size() != want.digits || j["code"].is_null()) continue;
            const auto format = cam::symbologiesFromNames({j["format"].get<std::string>()});
            ASSERT_TRUE(format);
            if (matches(*format, j["code"], expected)) ++read;
        }
        EXPECT_GE(read, want.atLeast) << want.folder;
    }
}

TEST(CameraDecode, AFileOfTwoPicturesAlwaysReadsTheFirst) {
    // An EAN-8 picture with an EAN-13 picture behind it in the same file: what a viewer shows is the first.
    test::TempDir dir;
    const auto file = dir.path() / "two-pictures.png";
    {
        std::ofstream out(file, std::ios::binary);
        // A PNG states its own end, so simply writing one file behind the other gives two complete
        // pictures in one file.
        out << test::slurp(hardFramesDir() / "ean8-4px-clean.png")
            << test::slurp(hardFramesDir() / "ean13-4px-clean.png");
    }
    std::vector<std::string> args{"decode"};
    // A choice between the two pictures that hung on timing would go wrong just now and then;
    // forty reads in one run make that likely to show.
    for (int i = 0; i < 40; ++i) args.push_back(file.string());
    test::Program program(args, dir.path());
    ASSERT_EQ(program.wait(), 0) << test::slurp(program.err);
    std::istringstream out(test::slurp(program.out));
    int lines = 0;
    for (std::string line; std::getline(out, line); ++lines)
        EXPECT_EQ(nlohmann::json::parse(line)["code"], "47195127") << "the picture behind the first was read";
    EXPECT_EQ(lines, 40);
}

TEST(CameraDecode, AFileThatIsNoPictureExitsOneAndTheRestAreStillRead) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    std::ofstream(dir.path() / "not-a-picture.png") << "this is text";
    // The bad file comes first and the missing one last, so the good one between them is read only
    // if the program carries on after a failure.
    test::Program program({"decode", (dir.path() / "not-a-picture.png").string(),
                           (barcodes() / "ean8-1" / "1.png").string(), (dir.path() / "missing.png").string()},
                          dir.path());
    EXPECT_EQ(program.wait(), 1);
    const auto out = test::slurp(program.out);
    // This compares the raw text, so it also fixes that code comes directly before format in the
    // line, without blanks.
    EXPECT_NE(out.find("\"code\":\"48512343\",\"format\":\"ean8\""), std::string::npos) << out;
    EXPECT_NE(test::slurp(program.err).find("not-a-picture.png cannot be read"), std::string::npos);
    test::Program bad({"decode", "--formats", "ean13,qrcode", (barcodes() / "ean8-1" / "1.png").string()}, dir.path());
    // A format name that is not known ends with 2, so a caller can tell a wrong command line from
    // a file that could not be read, which gives 1.
    EXPECT_EQ(bad.wait(), 2);
}

TEST(CameraDecode, ADecoderThatFailsOrIsMissingExitsOneAndSaysSo) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    const auto label = (barcodes() / "ean8-1" / "1.png").string();
    // The first decoder can be started but dies, which is reported against the picture; the second
    // cannot be started at all, which is reported once for all files.
    struct Case {
        const char* name;
        fs::path decoder;
        const char* said;
    } const cases[] = {
        {"a decoder that dies on every frame", fakeDecoder(dir.path(), "dies", "kill -KILL $$"),
         "1.png could not be decoded: the barcode decoder failed on this frame"},
        {"no decoder at all", dir.path() / "no-such-decoder", "no file can be decoded: the barcode decoder"},
    };
    for (const auto& c : cases) {
        // The override has to be in place before the Program is made, as that is when the
        // environment is copied for the child.
        DecoderOverride use(c.decoder);
        test::Program program({"decode", label}, dir.path());
        EXPECT_EQ(program.wait(), 1) << c.name;
        EXPECT_NE(test::slurp(program.err).find(c.said), std::string::npos)
            << c.name << ": " << test::slurp(program.err);
    }
}

TEST(CameraDecode, ThePhotographThatStopsTheLibraryStopsOnlyTheDecoder) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    const auto abort = barcodes() / "library-abort" / "ean13-10-upscaled.png";
    // EAN-8 and UPC-A: the library still stops, and the one-code retry finds no code of those, so only the frame
    // after it shows that the decoder is back.
    test::Program program({"decode", "--formats", "ean8,upca", abort.string(),
                           (barcodes() / "ean8-1" / "2.png").string(), abort.string()},
                          dir.path());
    EXPECT_EQ(program.wait(), 0) << test::slurp(program.err);
    std::istringstream out(test::slurp(program.out));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    // The frame the library stopped on is reported as one without a code, not as an error, which
    // is why the exit status above is 0.
    EXPECT_TRUE(lines[0]["code"].is_null());
    EXPECT_EQ(lines[1]["code"], "12345670");
    // Signal 6 is SIGABRT on Linux: the library aborts its process, and the message names the
    // signal so that the cause can be seen.
    EXPECT_NE(test::slurp(program.err).find("barcode decoder stopped (killed by signal 6"), std::string::npos);
    // With every format the one-code retry reads it.
    test::Program all({"decode", abort.string()}, dir.path());
    EXPECT_EQ(all.wait(), 0);
    EXPECT_NE(test::slurp(all.out).find("\"code\":\"8480010001136\""), std::string::npos);
}

TEST(CameraDecode, ADecoderThatStallsMidAnswerIsStoppedWithinTheTimeOut) {
    test::TempDir dir;
    struct Case {
        const char* name;
        // The backslashes are doubled so that the octal escapes reach the shell, whose printf
        // turns them into bytes; a zero byte could not stand in the script text itself.
        const char* sends;  // printf's text: then the process stalls
    } const cases[] = {
        {"only the reply's magic", "BRDA"},
        {"a reply of one code, cut inside the code", "BRDA\\001\\000\\000\\000\\002\\000\\000\\000"},
    };
    for (const auto& c : cases) {
        // With exec the sleep takes the place of the shell, so the process that is stopped is the
        // one that stalls. A sleep left as a child would outlive the shell and keep the socket
        // open for up to a minute.
        const auto script = fakeDecoder(dir.path(), "stalls", std::string("printf '") + c.sends + "'; exec sleep 60");
        std::vector<std::string> log;
        cam::DecoderProcess decoder(script, [&](const std::string& line) { log.push_back(line); });
        // A short limit keeps the test quick, and it is the number that the log lines below have
        // to repeat.
        decoder.setAnswerTimeout(300);
        cam::GreyFrame frame;
        frame.width = frame.height = 8;
        frame.pixels.assign(64, 0x80);
        const auto outcome = decoder.decode(frame, cam::kAllSymbologies);
        EXPECT_EQ(outcome.status, cam::DecoderProcess::Status::Failed) << c.name;
        // The frame is tried twice, first in full and then for one code. The script stalls both
        // times, and the process is started anew after each, which makes two restarts.
        EXPECT_EQ(decoder.restarts(), 2) << c.name;
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log[0], "barcode decoder: no answer within 300 ms on a 8x8 frame") << c.name;
    }
    // A process stopped (SIGSTOP) before it took a frame larger than the socket holds: the sending counts within the
    // same time-out, and the log says that the app ended it, not only the signal that did.
    const auto stopped = fakeDecoder(dir.path(), "stopped", "kill -STOP $$");
    std::vector<std::string> log;
    cam::DecoderProcess decoder(stopped, [&](const std::string& line) { log.push_back(line); });
    decoder.setAnswerTimeout(300);
    cam::GreyFrame frame;
    frame.width = 640;
    frame.height = 480;
    // That is 307200 bytes, one for each pixel, against the 64 bytes of the small frame above,
    // which fits whether or not anybody reads it.
    frame.pixels.assign(640 * 480, 0x80);
    EXPECT_EQ(decoder.decode(frame, cam::kAllSymbologies).status, cam::DecoderProcess::Status::Failed);
    // Two lines for each of the two tries: the time-out, and the process being ended. The order
    // matters, since the first says why the second happened.
    ASSERT_EQ(log.size(), 4u) << (log.empty() ? "" : log[0]);
    EXPECT_EQ(log[0], "barcode decoder: no answer within 300 ms on a 640x480 frame");
    EXPECT_EQ(log[1],
              "barcode decoder stopped (the app ended it: it did not answer within 300 ms) on a 640x480 "
              "frame; restarting it, and trying the frame for one code");
}

TEST(CameraDecode, TheDecoderInheritsNoDescriptorButItsSocketAndTheConsole) {
    test::TempDir dir;
    const auto listing = dir.path() / "fds";
    // The listing is written under another name and then moved into place. A move inside one
    // folder happens in one step, so the file the test waits for is complete as soon as it exists.
    const auto script = fakeDecoder(dir.path(), "lists",
                                    "ls /proc/self/fd > '" + listing.string() + ".part'; mv '" + listing.string() +
                                        ".part' '" + listing.string() + "'; exec sleep 60");
    // A descriptor the app has open without close-on-exec, as a script file or a socket pair may be.
    const int open = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(open, 0);
    // A descriptor made by dup2 does not have close-on-exec set, so it would pass to a child
    // unless the decoder's start closes it. The number 100 lies well above those that ls opens for
    // itself, so the two cannot be mixed up.
    ASSERT_EQ(::dup2(open, 100), 100);
    ::close(open);
    {
        cam::DecoderProcess decoder(script, [](const std::string&) {});
        ASSERT_TRUE(decoder.start());
        // Waits up to 500 times 10 ms, five seconds in all, for the listing; if it never comes,
        // the check for 0, 1 and 2 below fails.
        for (int i = 0; i < 500 && !fs::exists(listing); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(100);
    std::istringstream in(test::slurp(listing));
    std::set<std::string> fds;
    for (std::string fd; std::getline(in, fd);) fds.insert(fd);
    // These three must be there, or the listing is empty or broken and the absence of 100 would
    // prove nothing.
    ASSERT_TRUE(fds.count("0") && fds.count("1") && fds.count("2")) << test::slurp(listing);
    EXPECT_FALSE(fds.count("100")) << "the decoder inherited a descriptor it has no use for";
}

TEST(CameraDecode, APictureTooLargeIsRefusedFromItsHeaderBeforeItIsDecoded) {
    test::TempDir dir;
    // PNG, JPEG and MM TIFF store numbers with the high byte first, as be32 and be16 do; GIF, BMP
    // and II TIFF with the low byte first, as le does. So be32(16000) gives 00 00 3E 80, and
    // le(5000, 2) gives 88 13.
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto be16 = [](std::uint32_t v) { return std::string{char(v >> 8), char(v)}; };
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
        return s;
    };
    // Only the headers: what follows would take gigabytes to decode, or is no picture at all.
    struct Case {
        const char* name;
        // Where a literal holds zero bytes its length is given as well, because a string built
        // from the bare literal would end at the first of them. When such a header is edited, the
        // number behind it has to follow.
        std::string bytes;
        // Width first, as the message prints it. One side above 4096 is enough, as in 5000x10, and
        // 4097x4097 is just one step over the limit. The BMP stores its height as -5000, the mark
        // of rows kept from top to bottom, and must still be reported as 5000. The JPEG headers
        // store the height first, so 16 followed by 5000 has to come out as 5000x16.
        const char* size;
    } const cases[] = {
        {"big.png",
         std::string("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" + be32(16000) + be32(16000) + "\x10\x06" +
             std::string(3, '\0') + std::string(4096, 'x'),
         "16000x16000"},
        {"wide.gif", "GIF89a" + le(5000, 2) + le(10, 2) + std::string(64, '\0'), "5000x10"},
        {"high.bmp",
         "BM" + std::string(16, '\0') + le(10, 4) + le(static_cast<std::uint32_t>(-5000), 4) + std::string(64, '\0'),
         "10x5000"},
        {"square.png",
         std::string("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" + be32(4097) + be32(4097) + "\x08\x00" +
             std::string(3, '\0'),
         "4097x4097"},
        // A JPEG's frame header comes after segments of any length (here a comment and an empty application
        // segment), and gives the height first.
        {"big.jpg",
         std::string("\xff\xd8\xff\xfe\x00\x06note\xff\xe1\x00\x02\xff\xc0\x00\x11\x08", 19) + be16(65000) +
             be16(65000) + std::string(4096, '\x55'),
         "65000x65000"},
        {"wide.jpg", std::string("\xff\xd8\xff\xc2\x00\x11\x08", 7) + be16(16) + be16(5000) + std::string(64, '\0'),
         "5000x16"},
        {"big.tif",
         std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(70000, 4) + le(257, 2) +
             le(3, 2) + le(1, 4) + le(20, 4) + std::string(64, '\0'),
         "70000x20"},
        {"big-mm.tiff",
         std::string("MM\0*", 4) + be32(8) + be16(2) + be16(256) + be16(3) + be32(1) + be16(20) + be16(0) + be16(257) +
             be16(3) + be32(1) + be16(5000) + be16(0) + std::string(64, '\0'),
         "20x5000"},
        {"big.pgm", "P5\n# made by hand\n65000 65000\n255\n" + std::string(64, '\0'), "65000x65000"},
        // A file of two pictures: a decoder reading it as a stream decodes the second too, so its size counts. The
        // first is whole (its image data holds a stuffed 0xFF and a restart marker), or breaks off.
        {"two.jpg",
         std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + be16(16) + be16(16) + std::string(10, '\1') +
             std::string("\xff\xda\x00\x02\x12\xff\x00\x34\xff\xd0\x56\xff\xd9", 14) +
             std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + be16(65000) + be16(65000) + std::string(64, '\0'),
         "65000x65000"},
        {"cut-then-big.jpg",
         std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + be16(16) + be16(16) + std::string(10, '\1') +
             std::string("\xff\xda\x00\x02\x12\x34", 6) + std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + be16(8) +
             be16(9000) + std::string(64, '\0'),
         "9000x8"},
        {"two.png",
         std::string("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" + be32(16) + be32(16) + std::string("\x08", 1) +
             std::string(8, '\0') + be32(0) + "IEND" + be32(0) + std::string("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" +
             be32(20000) + be32(20) + std::string("\x08", 1) + std::string(8, '\0'),
         "20000x20"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.path() / c.name, std::ios::binary) << c.bytes;
        std::string why;
        EXPECT_FALSE(cam::loadImageFrame(dir.path() / c.name, &why)) << c.name;
        // The whole message is compared, since the filler bytes behind the headers would also make
        // a decoder fail: just this text shows that the size was what refused the file.
        EXPECT_EQ(why, std::string("it is a picture of ") + c.size + " pixels, more than 4096x4096") << c.name;
    }
    // A file whose header gives no size (another kind of picture, a JPEG without a frame header) is not decoded:
    // nothing would bound what its decoder takes.
    const std::pair<const char*, std::string> unsized[] = {
        {"icon.xpm", "/* XPM */\nstatic char *x[] = {\"65000 65000 1 1\", \"a c #000\"};\n"},
        {"headless.jpg", std::string("\xff\xd8\xff\xda\x00\x02", 6) + std::string(64, '\x55')},
    };
    for (const auto& [name, bytes] : unsized) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        std::string why;
        EXPECT_FALSE(cam::loadImageFrame(dir.path() / name, &why)) << name;
        EXPECT_EQ(why, "it is not a PNG, JPEG, GIF, BMP, TIFF or PNM picture whose size its header gives") << name;
    }
}

TEST(CameraDecode, APictureThatCannotBeReadSaysWhatIsWrong) {
    test::TempDir dir;
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
        return s;
    };
    // A good picture to cut. Its first 120 bytes hold the signature and the size header, 33 bytes
    // together, so the size is known and the fault lies in the picture data that breaks off.
    const std::string label = test::slurp(hardFramesDir() / "ean8-4px-clean.png");
    struct Case {
        const char* name;
        // The BMP is a complete picture: 16 rows of 16 pixels at 3 bytes make 48 bytes a row,
        // already a multiple of four, so it needs no padding. With the 54 bytes of headers that is
        // 822 bytes, the length its header gives.
        std::string bytes;
        const char* said;  // the error begins so
    } const cases[] = {
        {"empty.png",
         std::string("\x89PNG\r\n\x1a\n") + be32(13) + "IHDR" + be32(0) + be32(0) + "\x08" + std::string(4, '\0') +
             std::string(64, '\0'),
         "it is a picture of 0x0 pixels: it has no pixels to read"},
        {"cut.png", label.substr(0, 120), "it ends before its picture does (cut short or damaged)"},
        // Decoded where a plug-in for BMP is installed; where none is, it says so.
        {"grey.bmp",
         "BM" + le(54 + 16 * 48, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(16, 4) + le(16, 4) + le(1, 2) + le(24, 2) +
             le(0, 4) + le(16 * 48, 4) + le(2835, 4) + le(2835, 4) + le(0, 8) + std::string(16 * 48, '\x80'),
         "no GStreamer plug-in installed here decodes BMP pictures"},
    };
    std::vector<std::string> args{"decode"};
    for (const auto& c : cases) {
        std::ofstream(dir.path() / c.name, std::ios::binary) << c.bytes;
        args.push_back((dir.path() / c.name).string());
    }
    test::Program program(args, dir.path());
    program.wait();
    std::istringstream out(test::slurp(program.out));
    std::size_t i = 0;
    // The lines are paired with the cases by position, so the program has to answer in the order
    // of its arguments.
    for (std::string line; std::getline(out, line) && i < std::size(cases); ++i) {
        const auto j = nlohmann::json::parse(line);
        // Where BMP can be decoded the line has no error and there is nothing to compare. The
        // continue still moves on to the next case, so the count after the loop shows that each
        // case had its line.
        if (std::string(cases[i].name) == "grey.bmp" && !j.contains("error")) continue;
        ASSERT_TRUE(j.contains("error")) << cases[i].name;
        EXPECT_EQ(j["error"].get<std::string>().rfind(cases[i].said, 0), 0u) << cases[i].name << ": " << j["error"];
    }
    EXPECT_EQ(i, std::size(cases));
    // A FIFO given as the frames to play is named as what it is.
    const auto fifo = dir.path() / "frames";
    // Nothing ever writes to this FIFO, so a resolveSource that opened it for reading would hang;
    // it has to tell the kind of file without that.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(cam::resolveSource("", fifo, &why));
    EXPECT_EQ(why, fifo.string() + " is a FIFO, not a file or a folder of pictures");
}

TEST(CameraDecode, AFrameBeyondTheLimitsIsNotSent) {
    cam::DecoderProcess decoder(cam::DecoderProcess::defaultExecutable(), [](const std::string&) {});
    cam::GreyFrame frame;
    frame.width = 5000;
    frame.height = 10;
    // 5000 times 10 is 50000, so the buffer fits the size and the width alone is at fault. The
    // second try has sides within the limit but needs 100 bytes where 50000 are given.
    frame.pixels.resize(50000);
    EXPECT_EQ(decoder.decode(frame, cam::kAllSymbologies).status, cam::DecoderProcess::Status::Failed);
    frame.width = 10;
    frame.height = 10;  // pixels no longer match the size
    EXPECT_EQ(decoder.decode(frame, cam::kAllSymbologies).status, cam::DecoderProcess::Status::Failed);
    // A frame refused before sending leaves the process alone; a restart here would mean that the
    // bad frame had reached it.
    EXPECT_EQ(decoder.restarts(), 0);
}

// ---- A scan through the service, frames from files

namespace {

// What one scan came to. When code, stopped and openFailed are all empty and startFailed is false,
// the scan ended by its count of frames without a code or by the time limit.
struct ScanResult {
    std::optional<cam::FoundCode> code;
    std::optional<std::string> stopped;
    std::optional<std::string> openFailed;
    std::vector<std::string> log;
    std::uint64_t decodedWithout = 0;
    bool startFailed = false;
    std::string startError;
};

// Runs one scan on a real loop until a code, the source stopping, `framesWithoutCode` frames decoded without one,
// or the time limit.
ScanResult scan(const fs::path& frames, unsigned symbologies, std::uint64_t framesWithoutCode,
                const std::string& cameraOption = "", int limitMs = 5000, const fs::path& decoder = {}) {
    platform::RealClock clock;
    platform::EventLoop loop(clock);
    cam::CameraSettings settings;
    settings.camera = cameraOption;
    settings.frames = frames;
    if (!decoder.empty()) settings.decoder = decoder;
    cam::CameraService service(loop, settings);
    ScanResult r;
    cam::CameraService::Handlers h;
    h.onCode = [&](const cam::FoundCode& c) { r.code = c; };
    h.onStopped = [&](const std::string& why) { r.stopped = why; };
    h.onOpenFailed = [&](const std::string& why) { r.openFailed = why; };
    h.onLog = [&](const std::string& line) { r.log.push_back(line); };
    h.onDecoded = [&](std::uint64_t) { ++r.decodedWithout; };
    // A start that is refused at once comes back through the return value and startError; what
    // goes wrong later arrives through onOpenFailed or onStopped. The tests check which of the two
    // ways a fault takes.
    if (!service.start(symbologies, h, &r.startError)) {
        r.startFailed = true;
        return r;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // With 1 as the count, a photo without a code ends its scan after the one decode and does not
    // use up the time limit. The tests that wait for the source to stop pass 1000, so that frames
    // without a code do not end the scan before it.
    while (!r.code && !r.stopped && !r.openFailed && r.decodedWithout < framesWithoutCode &&
           std::chrono::steady_clock::now() < until) {
        loop.runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The handlers write to locals of this function, so the service is stopped and the loop
    // emptied while these still exist. The last runDue() also lets a report that was already
    // queued show up in the result.
    service.stop();
    loop.runDue();
    return r;
}

}  // namespace

TEST(CameraScan, ThePipelineReadsAtLeastWhatTheLibraryReadsAndNoFalsePositive) {
    SKIP_WITHOUT_BARCODES();
    for (const char* folder : kFolders) {
        int read = 0;
        for (const auto& file : images(barcodes() / folder)) {
            // Each photo gets a scan of its own, because a folder scan would end at the first
            // code. A file is a still picture, so a single read of it counts.
            const auto r = scan(file, cam::kAllSymbologies, 1);
            ASSERT_FALSE(r.startFailed) << r.startError;
            if (!r.code) continue;
            const auto expected = readText(fs::path(file).replace_extension(".txt"));
            EXPECT_TRUE(matches(r.code->symbology, r.code->text, expected)) << file << ": " << r.code->text;
            if (matches(r.code->symbology, r.code->text, expected)) ++read;
        }
        if (std::string(folder) == "falsepositives-1")
            EXPECT_EQ(read, 0);
        else
            EXPECT_GE(read, libraryReads(barcodes() / folder)) << folder;
    }
}

TEST(CameraScan, AFolderEndsAtItsFirstCodeAndSurvivesTheLibraryStopping) {
    SKIP_WITHOUT_BARCODES();
    test::TempDir dir;
    fs::create_symlink(barcodes() / "library-abort" / "ean13-10-upscaled.png", dir.path() / "1-abort.png");
    fs::create_symlink(barcodes() / "falsepositives-1" / "01.png", dir.path() / "2-nothing.png");
    fs::create_symlink(barcodes() / "ean8-1" / "4.png", dir.path() / "3-ean8.png");
    fs::create_symlink(barcodes() / "ean8-1" / "1.png", dir.path() / "4-ean8.png");
    // EAN-13 is left out on purpose: with it the one-code retry would read the first picture and
    // the scan would end there. The number in front of each link name sets the order of the
    // frames.
    const auto r = scan(dir.path(), cam::Ean8 | cam::UpcA, 100);
    ASSERT_FALSE(r.startFailed) << r.startError;
    ASSERT_TRUE(r.code);
    EXPECT_EQ(r.code->text, "67678983");
    // Frame 1 stops the library, frame 2 holds no code and frame 3 gives its EAN-8, so two frames
    // were decoded without a code. The fourth picture holds 48512343, so the text above would
    // differ if the scan had run on to it.
    EXPECT_EQ(r.code->frame, 3u);
    EXPECT_EQ(r.decodedWithout, 2u);
    bool logged = false;
    for (const auto& l : r.log) logged = logged || l.find("barcode decoder stopped (killed by signal 6") == 0;
    EXPECT_TRUE(logged);
}

TEST(CameraScan, ASourceThatIsMissingOrStopsIsReported) {
    auto missing = scan({}, cam::kAllSymbologies, 1, "/dev/video-none");
    EXPECT_TRUE(missing.startFailed);
    EXPECT_EQ(missing.startError, "there is no camera /dev/video-none");
    auto notASource = scan({}, cam::kAllSymbologies, 1, "no-such-element-anywhere");
    EXPECT_TRUE(notASource.startFailed);
    EXPECT_NE(notASource.startError.find("not a GStreamer source"), std::string::npos) << notASource.startError;
    // The three pictures hold no code, and the limit of 1000 such frames is far away, so what ends
    // this scan is the end of the source, reported after a start that went well.
    auto stops = scan({}, cam::kAllSymbologies, 1000, "videotestsrc num-buffers=3");
    ASSERT_FALSE(stops.startFailed) << stops.startError;
    ASSERT_TRUE(stops.stopped);
    EXPECT_EQ(*stops.stopped, "it stopped sending pictures");
    EXPECT_FALSE(stops.code);
}

TEST(CameraScan, ADecoderThatCannotBeRestartedEndsTheScan) {
    test::TempDir dir;
    // It starts once, takes itself away and dies: the restart finds nothing to start.
    const auto decoder = fakeDecoder(dir.path(), "once", "rm -f \"$0\"; kill -KILL $$");
    const auto r = scan({}, cam::kAllSymbologies, 1000, "videotestsrc", 5000, decoder);
    ASSERT_FALSE(r.startFailed) << r.startError;
    ASSERT_TRUE(r.stopped) << "the scan went on without a decoder";
    EXPECT_EQ(*r.stopped, "the barcode decoder cannot be restarted");
    EXPECT_FALSE(r.code);
    // The frame on which the decoder died must not be reported as decoded without a code, or a
    // dead decoder would look like a picture with nothing on it.
    EXPECT_EQ(r.decodedWithout, 0u);
    bool logged = false;
    for (const auto& l : r.log)
        logged = logged || l.find("barcode decoder: it cannot be restarted: the barcode decoder " + decoder.string() +
                                  " cannot be started") == 0;
    EXPECT_TRUE(logged);
}

TEST(CameraScan, ADecoderThatDiesAsSoonAsItStartsEndsTheScanAfterAFewRestarts) {
    test::TempDir dir;
    const auto decoder = fakeDecoder(dir.path(), "dies-at-once", "exit 127");
    const auto r = scan({}, cam::kAllSymbologies, 1000, "videotestsrc", 5000, decoder);
    ASSERT_FALSE(r.startFailed) << r.startError;
    ASSERT_TRUE(r.stopped) << "the decoder was restarted without end";
    EXPECT_EQ(*r.stopped, "the barcode decoder cannot be restarted");
    EXPECT_FALSE(r.code);
    int restarts = 0, endings = 0;
    for (const auto& l : r.log) {
        if (l.find("barcode decoder stopped (exited with status 127)") == 0) ++restarts;
        if (l.find("barcode decoder: it cannot be restarted: it stopped 3 times within 5 s without answering a "
                   "frame (the last time: exited with status 127)") == 0)
            ++endings;
    }
    // The last of the quick deaths is followed by the line that gives up and not by a restart, so
    // there is one restart fewer than deaths: with the three of the message, two restarts and one
    // ending.
    EXPECT_EQ(restarts, cam::DecoderProcess::kQuickDeaths - 1);
    EXPECT_EQ(endings, 1);
}

TEST(CameraScan, APipelineMayEndWithCapsAsGstLaunchWritesThem) {
    for (const char* source : {"videotestsrc ! video/x-raw,width=320,height=240",
                               "videotestsrc ! video/x-raw,format=GRAY8,framerate=(fraction)10/1 ! videoconvert"}) {
        // One frame decoded without a code ends the scan, and that it arrived at all proves the
        // pipeline was built and ran. The first source ends in caps; the second has them in the
        // middle, with a fraction in brackets.
        const auto r = scan({}, cam::kAllSymbologies, 1, source);
        ASSERT_FALSE(r.startFailed) << source << ": " << r.startError;
        EXPECT_EQ(r.decodedWithout, 1u) << source;
    }
    // What is not a source is still refused.
    auto notASource = scan({}, cam::kAllSymbologies, 1, "video/x-raw,width=320");
    EXPECT_TRUE(notASource.startFailed);
}

TEST(CameraScan, ASourceThatIsNotLivePlaysAtItsOwnPace) {
    // Six pictures at 20 a second span a quarter of a second; unpaced they would all come at once.
    const auto started = std::chrono::steady_clock::now();
    const auto r =
        scan({}, cam::kAllSymbologies, 1000, "videotestsrc num-buffers=6 ! capsfilter caps=video/x-raw,framerate=20/1");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.startFailed) << r.startError;
    ASSERT_TRUE(r.stopped);
    // Six pictures have five gaps of 50 ms between them, so the last is due 250 ms after the
    // first; the bound leaves 10 ms for rounding and timers. There is no upper bound, as a busy
    // machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(240));
}

TEST(CameraScan, ASourceThatBlocksInOpeningNeverHoldsTheCallerAndTimesOut) {
    test::TempDir dir;
    const auto fifo = dir.path() / "nobody-writes";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until somebody opens it for writing, which makes it a
    // source that hangs in its opening for as long as the test likes.
    const std::string source = "filesrc location=" + fifo.string();
    // Cancelled while it opens: the stop returns (the scan() helper stops after the limit), nothing is reported.
    const auto cancelled = scan({}, cam::kAllSymbologies, 1, source, 200);
    // The 200 ms given here are well below the 5 s in which an opening may give up, so a report in
    // this result could only come from the stop. The second scan gets 10 s, enough for the
    // time-out to come first.
    ASSERT_FALSE(cancelled.startFailed) << cancelled.startError;
    EXPECT_FALSE(cancelled.openFailed);
    EXPECT_FALSE(cancelled.stopped);
    // Left to open: it gives up after the time-out and says so.
    const auto waited = scan({}, cam::kAllSymbologies, 1, source, 10000);
    ASSERT_FALSE(waited.startFailed) << waited.startError;
    ASSERT_TRUE(waited.openFailed);
    EXPECT_EQ(*waited.openFailed, "it did not open within 5 s");
    // The opener left blocked in open() is let go: a writer (here) ends its wait.
    std::ofstream(fifo) << "";
}

TEST(CameraScan, ACodeFromAStreamCountsOnlyWhenTwoFramesWithinHalfASecondAgree) {
    using namespace std::chrono_literals;
    // The arrival times are made up from one starting point, so gaps of 100 or 600 ms are tested
    // without waiting for them.
    const auto t0 = std::chrono::steady_clock::now();
    auto read = [&](const std::string& text, unsigned symbology, std::chrono::milliseconds at) {
        cam::FoundCode c;
        c.text = text;
        c.symbology = symbology;
        c.arrived = t0 + at;
        return c;
    };
    struct Case {
        const char* what;
        std::vector<cam::FoundCode> reads;
        bool still;
        int countsAt;  // the index of the read that counts, or -1
    };
    // In the misread case the reads at 30 and 60 ms agree and the one at 0 ms stands alone, so the
    // code counts at index 2: a read in between does not spoil a later pair. The pair 600 ms apart
    // is beyond the half second. Equal digits read as EAN-8 and as UPC-A are two different codes.
    const Case cases[] = {
        {"a still picture", {read("96385074", cam::Ean8, 0ms)}, true, 0},
        {"one frame of a stream", {read("96385074", cam::Ean8, 0ms)}, false, -1},
        {"two frames", {read("96385074", cam::Ean8, 0ms), read("96385074", cam::Ean8, 100ms)}, false, 1},
        {"a misread between",
         {read("1077778003259", cam::Ean13, 0ms), read("0777780032590", cam::Ean13, 30ms),
          read("0777780032590", cam::Ean13, 60ms)},
         false,
         2},
        {"too far apart", {read("96385074", cam::Ean8, 0ms), read("96385074", cam::Ean8, 600ms)}, false, -1},
        {"the same digits of another kind",
         {read("12345670", cam::Ean8, 0ms), read("12345670", cam::UpcA, 10ms)},
         false,
         -1},
    };
    for (const auto& c : cases) {
        // A new object for each case, because it remembers earlier reads and the same digits
        // appear in several rows.
        cam::CodeAgreement agreement;
        int counted = -1;
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            if (auto got = agreement.offer(c.reads[i], c.still)) {
                EXPECT_EQ(got->text, c.reads[i].text) << c.what;
                // Keeps the first read that counts; later ones must not move the index.
                if (counted < 0) counted = static_cast<int>(i);
            }
        EXPECT_EQ(counted, c.countsAt) << c.what;
    }
}

TEST(CameraScan, TheLastFramesOfAPipelineThatEndsStillCount) {
    // Two frames of the same EAN-13 and then the end of the stream: the two agree before the scan hears of the end.
    test::TempDir dir;
    for (int i = 0; i <= 1; ++i)
        fs::copy_file(hardFramesDir() / "ean13-4px-clean.png", dir.path() / ("f" + std::to_string(i) + ".png"));
    // The caps give the files a rate of ten a second, which puts the two frames 100 ms apart,
    // within the half second in which reads may agree. From a pipeline a single read would not be
    // enough, so both frames are needed.
    const std::string source = "multifilesrc location=" + (dir.path() / "f%d.png").string() +
                               " index=0 stop-index=1 loop=false caps=image/png,framerate=(fraction)10/1 ! pngdec";
    const auto r = scan({}, cam::kAllSymbologies, 1000, source);
    ASSERT_FALSE(r.startFailed) << r.startError;
    // If the end of the stream overtook the second frame, stopped would be set and the code empty;
    // the message then shows the reason given.
    ASSERT_TRUE(r.code) << (r.stopped ? *r.stopped : std::string("no code"));
    EXPECT_EQ(r.code->text, "9780143007234");
}

TEST(CameraScan, AStreamInWhichOneFrameReadsAnotherCodeBooksOnlyTheCodeTwoFramesAgreeOn) {
    // A stream of five frames (ten a second): the first holds an EAN-8, the others an EAN-13.
    test::TempDir dir;
    const auto hard = hardFramesDir();
    fs::copy_file(hard / "ean8-4px-clean.png", dir.path() / "f0.png");
    for (int i = 1; i <= 4; ++i)
        fs::copy_file(hard / "ean13-4px-clean.png", dir.path() / ("f" + std::to_string(i) + ".png"));
    const std::string source = "multifilesrc location=" + (dir.path() / "f%d.png").string() +
                               " index=0 stop-index=4 caps=image/png,framerate=(fraction)10/1 ! pngdec";
    const auto r = scan({}, cam::kAllSymbologies, 1000, source);
    ASSERT_FALSE(r.startFailed) << r.startError;
    ASSERT_TRUE(r.code) << (r.stopped ? *r.stopped : std::string("no code"));
    EXPECT_EQ(r.code->text, "9780143007234");
    EXPECT_EQ(r.code->symbology, cam::Ean13);
    // Frames are numbered from 1. Frame 1 gives the EAN-8, which nothing confirms; frame 2 gives
    // the EAN-13 for the first time, and frame 3 agrees with it 100 ms later, so the code carries
    // the number 3.
    EXPECT_EQ(r.code->frame, 3u);
}
