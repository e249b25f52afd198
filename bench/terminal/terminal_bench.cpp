// Terminal model throughput: our model (libvterm's state layer feeding our ring-buffer grid)
// against libvterm alone on the same bytes:
//   - its state layer with callbacks that do nothing (the parsing floor: aim, ours >= 1.0x), and
//   - its screen layer with a 10 000-line scrollback kept by copying pushed lines (aim: >= 4x).
// Inputs, generated here: `ls -lR`-like listings, SGR-heavy text, and full-screen programs
// redrawing the alternate screen; at 80x24 and 200x50. Fed in 32 KiB writes, like SSH reads.
// Then the time a resize takes to re-wrap a full scrollback at 200 columns (aim: <= 30 ms), and the
// heap the model holds with a full 10 000-line scrollback of `ls -lR` output at 200 columns (aim:
// <= 32 MB for the whole session).
#include "terminal/model/TerminalModel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <vterm.h>

namespace {

// Every terminal is fed in writes of this size; the last write of a turn or input is shorter. The
// value is also printed as "32 KiB" in the table heading.
constexpr size_t kWrite = 32 * 1024;

// --- inputs ---

class Text
{
public:
    // A fixed seed makes each generator produce the same bytes on every run. That lets runs and
    // builds be compared on identical input. Each workload uses its own seed (1 to 4).
    explicit Text(uint32_t seed) : m_rng(seed) {}
    // Uniform over 0..n-1, so n must be at least 1. For example, pick(3) yields 0, 1 or 2.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // Length runs from minLen to maxLen inclusive. For example, word(3, 12) adds pick(10) to 3,
    // giving 3..12 characters.
    std::string word(int minLen, int maxLen)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
        std::string w;
        for (int i = minLen + pick(maxLen - minLen + 1); i > 0; --i)
            w.push_back(letters[pick(i == 1 ? 36 : 38)]);
        return w;
    }

private:
    std::mt19937 m_rng;
};

// Builds directory blocks until at least `target` bytes exist. Each block is a CRLF-framed path
// header, a "total" line and 5 to 40 long-format lines. The final block can overshoot the target,
// which the reserve of target + 4096 allows for.
std::string lsLR(size_t target)
{
    Text t(1);
    static const char* perms[] = {"-rw-r--r--", "-rwxr-xr-x", "drwxr-xr-x", "lrwxrwxrwx", "-rw-------"};
    static const char* exts[] = {".c", ".h", ".txt", ".md", ".so.6", ".json", "", ".gz", ".py"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out;
    out.reserve(target + 4096);
    char line[256];
    while (out.size() < target) {
        out += "\r\n./usr/share/" + t.word(3, 12) + "/" + t.word(3, 16) + ":\r\ntotal " +
               std::to_string(t.pick(9000)) + "\r\n";
        // 5 + pick(36) gives 5..40 entries per directory.
        for (int i = 5 + t.pick(36); i > 0; --i) {
            // snprintf returns the formatted length, and append copies exactly that many bytes of
            // the line.
            const int n = std::snprintf(
                line, sizeof line, "%s %2d %-8s %-8s %9d %s %2d %5s %s%s\r\n", perms[t.pick(5)],
                1 + t.pick(12), "root", t.pick(3) ? "root" : "staff", t.pick(5000000), months[t.pick(12)],
                1 + t.pick(28), t.pick(2) ? "09:03" : " 2024", t.word(3, 28).c_str(), exts[t.pick(9)]);
            out.append(line, size_t(n));
        }
    }
    return out;
}

// Each line is one of three kinds, chosen evenly, and ends with CRLF. Nearly every word carries
// its own SGR set and reset, so attribute changes dominate the parsing.
std::string sgrHeavy(size_t target)
{
    Text t(2);
    static const char* levels[] = {"\x1b[32mINFO\x1b[0m ", "\x1b[33mWARN\x1b[0m ", "\x1b[1;31mERROR\x1b[0m",
                                   "\x1b[2mDEBUG\x1b[0m"};
    std::string out;
    out.reserve(target + 4096);
    char buf[128];
    while (out.size() < target) {
        switch (t.pick(3)) {
        case 0: // coloured listing, as `ls --color`
            for (int i = 3 + t.pick(4); i > 0; --i) {
                // "38;5;N" entries select 256-colour palette indexes, alongside the classic
                // bold/colour pairs.
                static const char* colours[] = {"01;34", "01;32",    "01;36",   "00;31",
                                                "01;35", "38;5;208", "38;5;111"};
                out += std::string("\x1b[") + colours[t.pick(7)] + "m" + t.word(3, 14) + "\x1b[0m  ";
            }
            break;
        case 1: // log line
            // SGR 2 dims the timestamp and SGR 22 undoes only the dimming, not the whole pen.
            std::snprintf(buf, sizeof buf, "\x1b[2m2026-12-16T09:%02d:%02d.%03dZ\x1b[22m ", t.pick(60),
                          t.pick(60), t.pick(1000));
            out += buf;
            out += levels[t.pick(4)];
            // "38;2;r;g;b" is a 24-bit foreground. "39" then resets just the foreground, so 24-bit
            // colour parsing is exercised on every log line.
            out += " \x1b[1m" + t.word(4, 10) + "\x1b[22m: " + t.word(3, 9) + " " + t.word(2, 8) +
                   " value=\x1b[38;2;" + std::to_string(t.pick(256)) + ";" + std::to_string(t.pick(256)) +
                   ";" + std::to_string(t.pick(256)) + "m" + std::to_string(t.pick(100000)) + "\x1b[39m";
            break;
        default: // compiler-style diagnostic
            out += "\x1b[1m" + t.word(4, 12) + ".cpp:" + std::to_string(1 + t.pick(900)) + ":" +
                   std::to_string(1 + t.pick(80)) +
                   ":\x1b[0m \x1b[1;35mwarning:\x1b[0m unused variable \x1b[1m'" + t.word(2, 10) +
                   "'\x1b[0m [\x1b[0;1;35m-Wunused\x1b[0m]";
            break;
        }
        // CRLF, so the cursor returns to column 1 without relying on newline mode.
        out += "\r\n";
    }
    return out;
}

// Full-screen programs on the alternate screen: whole-screen repaints (as htop or vim after a
// jump), scrolling inside a region (as less or vim scrolling) and small updates (a clock, counters).
std::string altRedraw(size_t target, int rows, int cols)
{
    // Seed 3, independent of the other workloads. The output depends on rows and cols, so it is
    // generated per size.
    Text t(3);
    // Switches to the alternate screen, homes the cursor and clears. Everything that follows stays
    // off the main screen and out of scrollback.
    std::string out = "\x1b[?1049h\x1b[H\x1b[2J";
    out.reserve(target + 65536);
    // CUP with 1-based row and column.
    auto cup = [](int r, int c) { return "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H"; };
    // Appends words until at least `width` characters, then truncates to exactly `width`. A
    // negative width yields an empty string. At 80 columns, cols / 2 - 10 gives 30.
    auto fill = [&](int width) {
        std::string s;
        while (int(s.size()) < width)
            s += t.word(2, 9) + " ";
        s.resize(size_t(std::max(width, 0)));
        return s;
    };
    while (out.size() < target) {
        switch (t.pick(3)) {
        case 0:
            out += "\x1b[H";
            // Repaints rows 1..rows-1 from column 1: an 8-wide coloured field, a half-width field
            // and a third-width field. \x1b[K erases the rest of the row. At 80 columns that is 8
            // + 1 + 30 + 1 + 26 = 66 characters per row.
            for (int r = 1; r < rows; ++r) {
                out += cup(r, 1) + "\x1b[38;5;" + std::to_string(16 + t.pick(216)) + "m" + fill(8) +
                       "\x1b[0m " + (t.pick(3) ? "" : "\x1b[1m") + fill(cols / 2 - 10) + "\x1b[0m " +
                       "\x1b[3" + std::to_string(t.pick(8)) + "m" + fill(cols / 3) + "\x1b[0m\x1b[K";
            }
            // The bottom row becomes a reverse-video status line one column short of the width.
            out += cup(rows, 1) + "\x1b[7m" + fill(cols - 1) + "\x1b[27m";
            break;
        case 1:
            // DECSTBM limits scrolling to rows 1..rows-1 and the cursor moves to the bottom of
            // that region. Each "\n" then scrolls only the region, and the status row stays put.
            out += "\x1b[1;" + std::to_string(rows - 1) + "r" + cup(rows - 1, 1);
            for (int i = 3 + t.pick(10); i > 0; --i)
                out += "\n\r\x1b[3" + std::to_string(t.pick(8)) + "m" + fill(cols - 2 - t.pick(cols / 2)) +
                       "\x1b[0m";
            // "\x1b[r" restores the full-screen scroll region before the status line is rewritten.
            out += "\x1b[r" + cup(rows, 1) + "\x1b[7m" + fill(cols / 2) + "\x1b[27m\x1b[K";
            break;
        default:
            // 5 to 14 numbers of up to six digits at random cells. Capping the column at cols - 12
            // keeps each number on its row. The row can be any row, the status row included.
            for (int i = 5 + t.pick(10); i > 0; --i)
                out += cup(1 + t.pick(rows), 1 + t.pick(std::max(1, cols - 12))) + "\x1b[1;33m" +
                       std::to_string(t.pick(1000000)) + "\x1b[0m";
            break;
        }
    }
    // Leaves the alternate screen, so the input ends on the main screen as a real program would.
    out += "\x1b[?1049l";
    return out;
}

// --- the three terminals ---

// CPU time of this thread: the machine is shared, and wall time would count other programs' turns.
double cpuNow()
{
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, returned here in seconds.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The three terminals, each fed through feed(); constructed and destroyed outside the timing.
class Terminal
{
public:
    // Virtual, so a std::unique_ptr<Terminal> destroys the right derived terminal and its libvterm
    // or model state.
    virtual ~Terminal() = default;
    virtual void feed(const char* bytes, size_t n) = 0;
};

class OurModel : public Terminal
{
public:
    OurModel(int rows, int cols) : m_model(rows, cols) {}
    // Hands the same bytes to the model as a string_view over the caller's buffer.
    void feed(const char* bytes, size_t n) override { m_model.feed(std::string_view(bytes, n)); }

private:
    TerminalModel m_model;
};

class StateLayer : public Terminal
{
public:
    StateLayer(int rows, int cols)
    {
        m_vt = vterm_new(rows, cols);
        vterm_set_utf8(m_vt, 1);
        VTermState* state = vterm_obtain_state(m_vt);
        // Every callback does nothing and returns 1 (handled). The state layer parses and tracks
        // cursor, pen and modes but stores no cells, which measures only libvterm's parsing floor.
        // The struct is static, so the pointer given to libvterm stays valid for every instance.
        static VTermStateCallbacks callbacks = [] {
            VTermStateCallbacks cb{};
            cb.putglyph = [](VTermGlyphInfo*, VTermPos, void*) { return 1; };
            cb.movecursor = [](VTermPos, VTermPos, int, void*) { return 1; };
            cb.scrollrect = [](VTermRect, int, int, void*) { return 1; };
            cb.erase = [](VTermRect, int, void*) { return 1; };
            cb.setpenattr = [](VTermAttr, VTermValue*, void*) { return 1; };
            cb.settermprop = [](VTermProp, VTermValue*, void*) { return 1; };
            cb.resize = [](int, int, VTermPos*, void*) { return 1; };
            cb.setlineinfo = [](int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; };
            return cb;
        }();
        vterm_state_set_callbacks(state, &callbacks, nullptr);
        // A hard reset (second argument 1) applies the callbacks before any input arrives.
        vterm_state_reset(state, 1);
    }
    ~StateLayer() override { vterm_free(m_vt); }
    void feed(const char* bytes, size_t n) override { vterm_input_write(m_vt, bytes, n); }

private:
    VTerm* m_vt;
};

// libvterm's screen layer with a 10 000-line scrollback kept by copying each pushed line into a ring.
class ScreenLayer : public Terminal
{
public:
    // Total lines are 10 000 including the screen, so the ring holds 10 000 - rows lines of `cols`
    // cells each. At 24x80 that is 9 976 lines of 80 cells.
    ScreenLayer(int rows, int cols) : m_cols(cols)
    {
        m_scrollback.resize(size_t(10000 - rows) * size_t(cols));
        m_vt = vterm_new(rows, cols);
        vterm_set_utf8(m_vt, 1);
        VTermScreen* screen = vterm_obtain_screen(m_vt);
        // With the alternate screen enabled, the alt-screen workload draws into libvterm's second
        // buffer instead of pushing its lines into this scrollback.
        vterm_screen_enable_altscreen(screen, 1);
        static VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks cb{};
            // Copies at most m_cols cells of the pushed line into slot m_next, then advances
            // modulo the line count. Once the ring is full the oldest line is overwritten. At
            // 24x80, push 9 977 lands in slot 0 again.
            cb.sb_pushline = [](int n, const VTermScreenCell* cells, void* user) {
                auto* self = static_cast<ScreenLayer*>(user);
                const size_t lines = self->m_scrollback.size() / size_t(self->m_cols);
                std::memcpy(&self->m_scrollback[self->m_next * size_t(self->m_cols)], cells,
                            size_t(std::min(n, self->m_cols)) * sizeof(VTermScreenCell));
                self->m_next = (self->m_next + 1) % lines;
                return 1;
            };
            return cb;
        }();
        // The callbacks are shared by all instances, so `this` as the user pointer is what routes
        // each push to its own ring.
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~ScreenLayer() override { vterm_free(m_vt); }
    void feed(const char* bytes, size_t n) override { vterm_input_write(m_vt, bytes, n); }

private:
    VTerm* m_vt;
    int m_cols;
    std::vector<VTermScreenCell> m_scrollback;
    size_t m_next = 0;
};

// The index order (0 ours, 1 state layer, anything else screen layer) is the order of the results
// in measure() and of the --only mapping in main.
std::unique_ptr<Terminal> make(int which, int rows, int cols)
{
    if (which == 0)
        return std::make_unique<OurModel>(rows, cols);
    if (which == 1)
        return std::make_unique<StateLayer>(rows, cols);
    return std::make_unique<ScreenLayer>(rows, cols);
}

// CPU seconds each of the three terminals needs for the whole input. They are fed in turns, one
// megabyte each, so a change in the machine's load falls on all three alike; the best of `runs`
// passes counts.
std::array<double, 3> measure(const std::string& input, int rows, int cols, int runs)
{
    constexpr size_t kTurn = 1000 * 1000;
    // 1e30 stands for "no run yet"; the first pass's totals replace it.
    std::array<double, 3> best{1e30, 1e30, 1e30};
    for (int run = 0; run < runs; ++run) {
        // Fresh terminals on every pass, built before any clock reading, so construction and
        // earlier state never enter the timing.
        std::array<std::unique_ptr<Terminal>, 3> terminals{make(0, rows, cols), make(1, rows, cols),
                                                           make(2, rows, cols)};
        std::array<double, 3> total{};
        // Each turn feeds one megabyte to each terminal in turn. For 50 MB that is 50 turns, each
        // of 30 writes of 32 768 bytes and one of 16 960.
        for (size_t at = 0; at < input.size(); at += kTurn) {
            const size_t end = std::min(input.size(), at + kTurn);
            for (int which = 0; which < 3; ++which) {
                const double start = cpuNow();
                for (size_t p = at; p < end; p += kWrite)
                    terminals[size_t(which)]->feed(input.data() + p, std::min(kWrite, end - p));
                total[size_t(which)] += cpuNow() - start;
            }
        }
        for (int which = 0; which < 3; ++which)
            best[size_t(which)] = std::min(best[size_t(which)], total[size_t(which)]);
    }
    return best;
}

// ours and reference are MB/s; aim is the minimum ratio ours / reference.
struct Row
{
    std::string metric;
    double ours;
    double reference;
    double aim;
};

// Milliseconds of CPU time a resize from 200 to 120 columns takes with a full scrollback (10 000
// lines with the screen) of text lines 20-400 characters long, so that many lines wrap; the best
// of `runs` resizes, each on a fresh model.
double reflowMs(int runs)
{
    // 10 000 lines of 20 to 399 target characters, filled with words so slightly longer. Together
    // with the screen they fill the scrollback, and many lines exceed 200 and then 120 columns.
    Text t(4);
    std::string input;
    for (int line = 0; line < 10000; ++line) {
        std::string text;
        for (int length = 20 + t.pick(380); int(text.size()) < length;)
            text += t.word(2, 9) + " ";
        input += text + "\r\n";
    }
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        // Rows first, then columns, as in OurModel. Feeding happens before the clock starts, so
        // only the resize to 120 columns is timed.
        TerminalModel model(50, 200);
        model.feed(input);
        const double start = cpuNow();
        model.resize(50, 120);
        best = std::min(best, cpuNow() - start);
    }
    return best * 1000;
}

// Megabytes of heap a model holds with its 10 000 lines full of `ls -lR` output at 200 columns.
double scrollbackMegabytes()
{
    // The input is built before the first reading, so its own 2 MB never counts.
    const std::string input = lsLR(2 * 1000 * 1000);
    // glibc's mallinfo2().uordblks is bytes currently allocated. The difference covers what
    // constructing and feeding the model allocated.
    const size_t before = mallinfo2().uordblks;
    auto model = std::make_unique<TerminalModel>(50, 200);
    model->feed(input);
    const size_t after = mallinfo2().uordblks;
    // Scrollback plus the 50 screen lines. If that is below the model's maximum, the scrollback
    // was not full and the figure understates a full session.
    const int lines = model->read().scrollbackLines() + 50;
    if (lines < TerminalModel::kDefaultMaxLines)
        std::fprintf(stderr, "terminal bench: only %d lines for the memory figure\n", lines);
    return double(after - before) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    bool tsv = false;
    std::string only;      // --only ours|state|screen: run one implementation once (for profiling)
    int onlyWorkload = -1; // with --only: 0 ls -lR, 1 SGR-heavy, 2 alt-screen redraw
    int onlySize = 0;      // with --only: 0 for 80x24, 1 for 200x50
    double mb = 50;
    // --runs is clamped to at least 1. The reflow figure uses at least 3 passes.
    int runs = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tsv")
            tsv = true;
        else if (arg == "--mb" && i + 1 < argc)
            mb = std::atof(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 3 < argc) {
            only = argv[++i];
            onlyWorkload = std::atoi(argv[++i]);
            // Any nonzero size becomes 1, so the index into `sizes` is always 0 or 1. A workload
            // other than 0 or 1 selects the alt-screen redraw, and a name other than "ours" or
            // "state" selects the screen layer.
            onlySize = std::atoi(argv[++i]) != 0;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--tsv] [--mb N] [--runs N] [--only ours|state|screen WORKLOAD SIZE]\n",
                         argv[0]);
            return 2;
        }
    }
    // Megabytes are decimal: --mb 0.5 gives 500 000 bytes.
    const size_t target = size_t(mb * 1e6);

    struct Size
    {
        int rows;
        int cols;
    };
    const Size sizes[] = {{24, 80}, {50, 200}};
    if (!only.empty()) {
        const Size size = sizes[onlySize];
        const std::string input = onlyWorkload == 0   ? lsLR(target)
                                  : onlyWorkload == 1 ? sgrHeavy(target)
                                                      : altRedraw(target, size.rows, size.cols);
        const int which = only == "ours" ? 0 : only == "state" ? 1 : 2;
        auto terminal = make(which, size.rows, size.cols);
        const double start = cpuNow();
        for (size_t p = 0; p < input.size(); p += kWrite)
            terminal->feed(input.data() + p, std::min(kWrite, input.size() - p));
        std::printf("%s: %.1f MB/s\n", only.c_str(), double(input.size()) / 1e6 / (cpuNow() - start));
        return 0;
    }

    std::vector<Row> table;
    for (int workload = 0; workload < 3; ++workload) {
        // The listing and SGR inputs do not depend on the screen size, so each is generated once
        // and reused for both sizes. The alt-screen redraw is regenerated per size.
        std::string shared;
        if (workload == 0)
            shared = lsLR(target);
        else if (workload == 1)
            shared = sgrHeavy(target);
        for (const Size& size : sizes) {
            const std::string input = workload == 2 ? altRedraw(target, size.rows, size.cols) : shared;
            const char* names[] = {"ls -lR", "SGR-heavy", "alt-screen redraw"};
            const std::string name = std::string(names[workload]) + " " + std::to_string(size.cols) + "x" +
                                     std::to_string(size.rows);
            std::fprintf(stderr, "terminal bench: %s, %.1f MB\n", name.c_str(), double(input.size()) / 1e6);
            const double megabytes = double(input.size()) / 1e6;
            const std::array<double, 3> cpu = measure(input, size.rows, size.cols, runs);
            // Megabytes per CPU second of the feeding thread; a higher value is better.
            const double ours = megabytes / cpu[0];
            const double state = megabytes / cpu[1];
            const double screen = megabytes / cpu[2];
            table.push_back({name + " MB/s vs libvterm state layer", ours, state, 1.0});
            table.push_back({name + " MB/s vs libvterm screen layer", ours, screen, 4.0});
        }
    }

    std::fprintf(stderr, "terminal bench: reflow on a resize\n");
    const char* reflowMetric = "reflow of 10 000 lines at 200 columns on a resize (ms)";
    const double reflow = reflowMs(std::max(runs, 3));
    constexpr double kReflowAim = 30;
    const char* memoryMetric = "model heap, 10 000 lines of ls -lR at 200 columns (MB)";
    const double memory = scrollbackMegabytes();
    constexpr double kMemoryAim = 32;

    // Tab-separated fields: metric, ours, reference, ratio, aim.
    if (tsv) {
        for (const Row& r : table)
            std::printf("%s\t%.1f\t%.1f\t%.2f\t>= %.2f\n", r.metric.c_str(), r.ours, r.reference,
                        r.ours / r.reference, r.aim);
        std::printf("%s\t%.1f\t-\t-\t<= %.0f ms\n", reflowMetric, reflow, kReflowAim);
        std::printf("%s\t%.1f\t-\t-\t<= %.0f MB\n", memoryMetric, memory, kMemoryAim);
        return 0;
    }
    std::printf(
        "Terminal model throughput (MB/s = 10^6 bytes per CPU second of the feeding thread; the three fed in "
        "turns of 1 MB; best of %d passes; %.0f MB per input; %zu KiB writes)\n",
        runs, mb, kWrite / 1024);
    std::printf("%-52s %9s %10s %7s %8s %s\n", "metric", "ours", "reference", "ratio", "aim", "");
    for (const Row& r : table) {
        const double ratio = r.ours / r.reference;
        std::printf("%-52s %9.1f %10.1f %7.2f %8s %s\n", r.metric.c_str(), r.ours, r.reference, ratio,
                    (">= " + std::to_string(r.aim).substr(0, 4)).c_str(),
                    ratio >= r.aim ? "met" : "BELOW AIM");
    }
    // The printed aim restates kReflowAim; the verdict uses the constant.
    std::printf("%-52s %9.1f %10s %7s %8s %s\n", reflowMetric, reflow, "-", "-", "<= 30 ms",
                reflow <= kReflowAim ? "met" : "ABOVE AIM");
    std::printf("%-52s %9.1f %10s %7s %8s %s\n", memoryMetric, memory, "-", "-", "<= 32 MB",
                memory <= kMemoryAim ? "met" : "ABOVE AIM");
    return 0;
}
