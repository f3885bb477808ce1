// Parameter substitution: splitting parameter strings and filling message
// templates, SNMP variable formats and description slots.
#include "catalogue/substitution.h"

#include "diag/debug_channel.h"
#include "diag/text.h"
#include "nasalert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nasalert {

void ParameterList::Free::operator()(char *p) const {
    std::free(p);
}

ParameterList::ParameterList(const char *parameter) noexcept {
    if (parameter == nullptr)
        return;
    copy_.reset(::strdup(parameter));
    if (!copy_)
        return;
    char *position = copy_.get();
    while (count_ < kMaxParameters) {
        values_[count_++] = position;
        char *comma = std::strchr(position, ',');
        if (comma == nullptr)
            break;
        *comma = '\0';
        position = comma + 1;
    }
}

const char *ParameterList::value(int index) const {
    return index >= 0 && index < count_ ? values_[index] : nullptr;
}

void ParameterList::trace() const {
    for (int i = 0; i < count_; ++i)
        nasalert::trace("Params:[%d][%s]\n", i, values_[i]);
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The filled text of substitute_parameters, never longer than 511 bytes.
class Fill {
  public:
    std::size_t length() const { return length_; }
    bool full() const { return length_ >= kFillLimit; }
    const char *text() const { return area_; }
    void append(char c) {
        if (!full())
            area_[length_++] = c;
    }
    // Drops the bytes of a last character that a cut left incomplete.
    void end_at_whole_character() {
        length_ = whole_characters(area_, length_);
        area_[length_] = '\0';
    }
    // Appends as much of `value` as fits; false when it had to be cut.
    bool append(const char *value) {
        std::size_t size = std::strlen(value);
        std::size_t room = kFillLimit - length_;
        std::size_t taken = size < room ? size : room;
        std::memcpy(area_ + length_, value, taken);
        length_ += taken;
        return taken == size;
    }

  private:
    char area_[kFillAreaSize] = {};
    std::size_t length_ = 0;
};

void trace_too_long() {
    trace("ERROR! String is too long ( > %d )!\n", static_cast<int>(kFillLimit));
}

// Handles the reference to parameter `digit`; false when its value had to be
// cut at the limit, which ends the walk. An empty value counts as found.
bool fill_reference(Fill &fill, char digit, int count, const char *const *values) {
    int n = digit - '0';
    if (n > count || values[n - 1] == nullptr) {
        trace("ERROR!No Parameter %c \n", digit);
        return true;
    }
    bool whole = fill.append(values[n - 1]);
    trace("FOUND [%%%c]\n", digit);
    if (!whole)
        trace_too_long();
    return whole;
}

// Walks the template into `fill`; stops at the 511-byte limit, and false
// when it had to.
bool walk_template(Fill &fill, const char *templ, int count, const char *const *values) {
    std::size_t size = std::strlen(templ);
    std::size_t i = 0;
    while (i < size) {
        if (templ[i] == '%' && i + 1 < size) {
            char first = templ[i + 1], second = templ[i + 2]; // second may be the NUL
            if (first >= '1' && first <= '9' && !is_digit(second)) {
                if (!fill_reference(fill, first, count, values))
                    return false;
                i += 2;
            } else {
                trace("[%%%c%c] INVALID, only %%1 - %%9 Support \n", first, second);
                fill.append('%');
                i += 1;
            }
        } else {
            fill.append(templ[i]);
            i += 1;
        }
        if (i < size && fill.full()) {
            trace_too_long();
            return false;
        }
    }
    return true;
}

} // namespace

void substitute_parameters(int count, const char *const *values, const char *templ, char *out) {
    if (templ == nullptr || out == nullptr)
        return;
    if (values == nullptr || count < 0)
        count = 0;
    if (count > kMaxParameters)
        count = kMaxParameters;
    Fill fill;
    if (!walk_template(fill, templ, count, values))
        fill.end_at_whole_character();
    trace("\nSRC:%s\n===>%s\n", templ, fill.text());
    std::memcpy(out, fill.text(), fill.length() + 1);
}

std::size_t format_strings(char *out, std::size_t capacity, const char *format, const char *const *args,
                           int nargs) {
    std::size_t length = 0;
    int next = 0;
    auto put = [&](const char *bytes, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k, ++length)
            if (length + 1 < capacity)
                out[length] = bytes[k];
    };
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const char *arg = next < nargs && args != nullptr ? args[next] : nullptr;
            ++next;
            if (arg != nullptr)
                put(arg, std::strlen(arg));
            ++p;
        } else {
            put(p, 1);
            if (p[0] == '%' && p[1] == '%')
                ++p;
        }
    }
    if (capacity > 0)
        out[length < capacity ? length : capacity - 1] = '\0';
    return length;
}

void fill_snmp_format(int values, const char *parameter, const char *format, char *out) {
    ParameterList list(parameter);
    list.trace();
    if (format == nullptr || out == nullptr || values < 0 || values > 6)
        return;
    if (values == 0) {
        std::memcpy(out, format, std::strlen(format) + 1);
        return;
    }
    int used = values < list.count() ? values : list.count();
    format_strings(out, SIZE_MAX, format, list.values(), used);
}

} // namespace nasalert

// The caller's output area must hold 511 bytes and a NUL.
extern "C" void prepareVariableSubstitute(const char *parameter, const char *templ, char *out) {
    try {
        nasalert::ParameterList list(parameter);
        list.trace();
        nasalert::substitute_parameters(list.count(), list.values(), templ, out);
    } catch (...) {
        // Nothing here throws; no exception may leave the library.
    }
}

// With 1 to 6 values, each "%s" of the format takes the next value of the
// list; a conversion beyond the values the string holds takes an empty
// text. The caller's area must hold the format's length plus the lengths
// of the values used, and a NUL: the raising path passes 2048 bytes, more
// than a 511-byte format and a 1023-byte parameter string need.
extern "C" void prepareVariableSubstituteForSnmp(int values, const char *parameter, const char *format,
                                                 char *out) {
    try {
        nasalert::fill_snmp_format(values, parameter, format, out);
    } catch (...) {
        // Nothing here throws; no exception may leave the library.
    }
}

// Formats the definition's description with the texts of slots 0 to
// paramCount (kSlotSize bytes apart) for each "%s". The caller's area must hold
// the description's length plus the lengths of the slot texts used, and a
// NUL. Returns the length written; a paramCount outside 0 to 5 (code
// 1122's 6) writes nothing and gives -1, as do a null area or definition.
extern "C" int combineAlertDesc(char *out, const AlertDefinition *definition, const char *slots) try {
    if (out == nullptr || definition == nullptr)
        return -1;
    int count = definition->paramCount;
    if (count < 0 || count > 5)
        return -1;
    const char *args[6] = {};
    int nargs = slots != nullptr ? count + 1 : 0;
    for (int k = 0; k < nargs; ++k)
        args[k] = slots + static_cast<std::size_t>(k) * nasalert::kSlotSize;
    return static_cast<int>(nasalert::format_strings(out, SIZE_MAX, definition->description, args, nargs));
} catch (...) {
    return -1; // nothing here throws; no exception may leave the library
}
