// Filling alert texts with the values of a parameter string.
//
// A parameter string is split at its commas into a parameter list of up to
// ten values; `%1` to `%9` in a message or description take values 1 to 9,
// and the "%s" conversions of SNMP formats and description slots take
// values in order.
#pragma once

#include <cstddef>
#include <memory>

namespace nasalert {

inline constexpr int kMaxParameters = 10;
// Filled texts hold at most this many bytes, and a NUL.
inline constexpr std::size_t kFillLimit = 511;
inline constexpr std::size_t kFillAreaSize = kFillLimit + 1;
// combineAlertDesc takes its values from slots this many bytes apart.
inline constexpr std::size_t kSlotSize = 512;

// A parameter string cut at its commas into up to ten values, each a text
// of its own in a private copy: the caller's string is never changed. A
// null string, or no memory for the copy, gives an empty list; an empty
// string gives one empty value. After the tenth value the rest is dropped.
class ParameterList {
  public:
    explicit ParameterList(const char *parameter) noexcept;
    ParameterList(const ParameterList &) = delete;
    ParameterList &operator=(const ParameterList &) = delete;

    int count() const { return count_; }
    // Values 0 to count()-1; entries from count() on are null.
    const char *const *values() const { return values_; }
    // Value `index` counted from 0, or null beyond the list.
    const char *value(int index) const;

    // In debug mode, "Params:[%d][%s]\n" for every value.
    void trace() const;

  private:
    struct Free {
        void operator()(char *p) const;
    };
    std::unique_ptr<char, Free> copy_;
    const char *values_[kMaxParameters] = {};
    int count_ = 0;
};

// Fills `templ` into `out`: `%1` to `%9` (a percent sign, a digit 1 to 9 and
// no digit after it) take value n of the list, from `values[0]` on; any
// other percent sign is copied. `count` values are present (0 to 10); a null
// entry counts as absent. `out` receives at most 511 bytes and a NUL.
// Nothing is written, and nothing traced, when `templ` or `out` is null.
void substitute_parameters(int count, const char *const *values, const char *templ, char *out);

// printf-style filling that knows only "%s" (the next of `args`, or an
// empty text once `nargs` are used up or for a null entry) and "%%" (one
// percent sign); every other conversion, and a percent sign at the end, is
// copied as it stands, so no conversion reads an argument that was not
// passed. Writes at most `capacity` - 1 bytes and a NUL (nothing when
// `capacity` is 0); returns the length of the full result, as snprintf
// does, so a result of `capacity` or more means the text was cut.
std::size_t format_strings(char *out, std::size_t capacity, const char *format, const char *const *args,
                           int nargs);

// The filling of prepareVariableSubstituteForSnmp: with 1 to 6 `values`,
// the first that many values of the list fill the format's "%s" in order
// (a conversion beyond them gives an empty text); 0 copies the format; any
// other number writes nothing.
void fill_snmp_format(int values, const char *parameter, const char *format, char *out);

} // namespace nasalert
