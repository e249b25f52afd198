// The terminal model fed arbitrary server output in arbitrary slices, with resizes, pastes and key
// presses between them; after each step the grid is read back the way the view reads it.
#include "terminal/model/TerminalModel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
void readBack(const TerminalModel& model)
{
    const auto reader = model.read();
    const int rows = reader.rows();
    const int top = -reader.scrollbackLines();
    for (int row = top; row < rows; ++row)
        (void)reader.rowText(row);
    const int cursorRow = reader.cursorRow();
    const int cursorColumn = reader.cursorColumn();
    if (cursorRow < 0 || cursorRow >= rows || cursorColumn < 0 || cursorColumn > reader.columns()) {
        std::fprintf(stderr, "cursor at row %d column %d outside %d x %d\n", cursorRow, cursorColumn, rows,
                     reader.columns());
        std::abort();
    }
    (void)reader.text(reader.lineNumber(top), 0, reader.lineNumber(rows - 1), reader.columns());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small scrollback so that the ring wraps within one input.
    TerminalModel model(24, 80, 64);
    size_t sent = 0;
    model.setOutputHandler([&](std::string_view bytes) { sent += bytes.size(); });
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Commands are 3 bytes: an opcode and two arguments; opcode 0-3 feeds the next bytes.
    while (input.size() >= 3) {
        const auto op = uint8_t(input[0]);
        const auto a = uint8_t(input[1]);
        const auto b = uint8_t(input[2]);
        input.remove_prefix(3);
        switch (op % 8) {
        case 4:
            model.resize(a % 64, b); // 0 is clamped to 1
            break;
        case 5: {
            const size_t n = std::min<size_t>(a, input.size());
            model.paste(input.substr(0, n));
            input.remove_prefix(n);
            break;
        }
        case 6:
            model.sendKey(TerminalModel::Key(1 + a % 14), b % 8);
            break;
        case 7:
            model.mouseButton(1 + a % 5, b & 1, b % 8);
            model.mouseMove(a % 30, b % 90);
            break;
        default: {
            const size_t n = std::min<size_t>(size_t(a) * 4 + b % 4, input.size());
            model.feed(input.substr(0, n));
            input.remove_prefix(n);
            break;
        }
        }
        readBack(model);
    }
    model.feed(input);
    readBack(model);
    return 0;
}
