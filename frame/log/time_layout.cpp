/*
 * Compiles a layout written by example, such as "2006-01-02 15:04:05.000", into chunks and formats
 * times from them. The constructor calls NextElement until the layout is used up, storing each
 * element with the literal text before it; Append later writes one element from a CivilTime.
 * AppendTo and Format run through all chunks on each call, while AppendLocal caches the text of
 * one second per thread and redoes only the fractions. The cache is keyed by layout id, second and
 * zone generation, so layouts used on one thread replace each other's text but never read it.
 */
#include "frame/log/time_layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "frame/base/json_string.h"

namespace quarnel::frame::log {

// What a chunk writes after its literal text. A new element needs a spelling in NextElement and a
// case in Append; one that varies within a second must also be known to IsFraction, or AppendLocal
// would repeat a stale value.
enum class TimeLayout::Element : uint8_t {
  kEnd,  // no element: only the literal
  kLongYear,
  kYear,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekday,
  kWeekday,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kPM,
  kpm,
  kZoneName,
  // Numeric offsets; the Z forms write "Z" for offset zero.
  kNumZone,           // -0700
  kNumColonZone,      // -07:00
  kNumShortZone,      // -07
  kNumSecondsZone,    // -070000
  kNumColonSecsZone,  // -07:00:00
  kIsoZone,           // Z0700
  kIsoColonZone,      // Z07:00
  kIsoShortZone,      // Z07
  kIsoSecondsZone,    // Z070000
  kIsoColonSecsZone,  // Z07:00:00
  kFraction,          // .000
  kFractionTrimmed,   // .999
};

namespace {

using Element = TimeLayout::Element;

constexpr std::string_view kLongMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
constexpr std::string_view kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// Tells a short name from the start of a longer word: "Jan" in "Janus" stays literal, while "Jan"
// at the end of the layout is a month.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

struct Match {
  size_t at;      // where the element starts
  size_t length;  // 0 when there is none
  Element element;
  uint8_t digits = 0;
  char separator = 0;
};

// Finds the first element of `s`. Longer spellings are tried before their prefixes.
Match NextElement(std::string_view s) {
  auto starts = [&](size_t i, std::string_view what) { return s.substr(i).starts_with(what); };
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case 'J':
        if (starts(i, "January")) return {i, 7, Element::kLongMonth};
        if (starts(i, "Jan") && !StartsWithLower(s.substr(i + 3))) return {i, 3, Element::kMonth};
        break;
      case 'M':
        if (starts(i, "Monday")) return {i, 6, Element::kLongWeekday};
        if (starts(i, "Mon") && !StartsWithLower(s.substr(i + 3))) return {i, 3, Element::kWeekday};
        if (starts(i, "MST")) return {i, 3, Element::kZoneName};
        break;
      case '0':
        if (i + 1 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '6') {
          constexpr Element kZeroForms[] = {Element::kZeroMonth,  Element::kZeroDay,
                                            Element::kZeroHour12, Element::kZeroMinute,
                                            Element::kZeroSecond, Element::kYear};
          // The digit after the zero picks the entry, counted from '1': "03" takes entry 2, the
          // padded 12-hour clock, and "06" entry 5, the two-digit year.
          return {i, 2, kZeroForms[s[i + 1] - '1']};
        }
        if (starts(i, "002")) return {i, 3, Element::kZeroYearDay};
        break;
      case '1':
        // Tried before the lone "1", which would read "15" as a month and a second.
        if (starts(i, "15")) return {i, 2, Element::kHour};
        return {i, 1, Element::kNumMonth};
      case '2':
        // Tried before the lone "2", which would read "2006" as a day, a literal 0 and a two-digit
        // year.
        if (starts(i, "2006")) return {i, 4, Element::kLongYear};
        return {i, 1, Element::kDay};
      case '_':
        // "_2006" is a literal underscore before the year.
        if (starts(i, "_2006")) return {i + 1, 4, Element::kLongYear};
        if (starts(i, "_2")) return {i, 2, Element::kUnderDay};
        if (starts(i, "__2")) return {i, 3, Element::kUnderYearDay};
        break;
      case '3':
        return {i, 1, Element::kHour12};
      case '4':
        return {i, 1, Element::kMinute};
      case '5':
        return {i, 1, Element::kSecond};
      case 'P':
        if (starts(i, "PM")) return {i, 2, Element::kPM};
        break;
      case 'p':
        if (starts(i, "pm")) return {i, 2, Element::kpm};
        break;
      case '-':
        // The forms with seconds begin with the shorter offsets tested below; in the other order
        // their last digits would be left over for the next search.
        if (starts(i, "-070000")) return {i, 7, Element::kNumSecondsZone};
        if (starts(i, "-07:00:00")) return {i, 9, Element::kNumColonSecsZone};
        if (starts(i, "-0700")) return {i, 5, Element::kNumZone};
        if (starts(i, "-07:00")) return {i, 6, Element::kNumColonZone};
        if (starts(i, "-07")) return {i, 3, Element::kNumShortZone};
        break;
      case 'Z':
        if (starts(i, "Z070000")) return {i, 7, Element::kIsoSecondsZone};
        if (starts(i, "Z07:00:00")) return {i, 9, Element::kIsoColonSecsZone};
        if (starts(i, "Z0700")) return {i, 5, Element::kIsoZone};
        if (starts(i, "Z07:00")) return {i, 6, Element::kIsoColonZone};
        if (starts(i, "Z07")) return {i, 3, Element::kIsoShortZone};
        break;
      case '.':
      case ',':
        // A run of one repeated digit (0 or 9) that no other digit follows.
        if (i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '9')) {
          size_t j = i + 1;
          while (j < s.size() && s[j] == s[i + 1]) ++j;
          if (!IsDigit(s, j)) {
            Element e = s[i + 1] == '0' ? Element::kFraction : Element::kFractionTrimmed;
            // The length covers the whole run, but the digits stop at 9, the resolution of a
            // nanosecond: twelve zeros are consumed and nine digits written. The separator is kept
            // so that a comma in the layout comes out as a comma.
            return {i, j - i, e, static_cast<uint8_t>(std::min<size_t>(j - i - 1, 9)), s[i]};
          }
        }
        break;
      default:
        break;
    }
  }
  // No element is left: all of `s` is literal, and the constructor stores it as the last chunk.
  return {s.size(), 0, Element::kEnd};
}

// Appends `v` (non-negative) with at least `width` digits, zero-padded.
void AppendInt(fmt::memory_buffer& out, int v, int width) {
  // Digits are produced lowest first and copied out in reverse. The magnitude is taken in unsigned
  // arithmetic because -v would overflow for INT_MIN.
  char digits[16];
  int n = 0;
  bool negative = v < 0;
  unsigned u = negative ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendText(fmt::memory_buffer& out, std::string_view s) {
  out.append(s.data(), s.data() + s.size());
}

// Divides the magnitude and writes the sign apart, so both signs split alike: -12600 gives 3 hours
// and 210 % 60 = 30 minutes, "-0330" or with colons "-03:30". Parts not asked for are dropped, not
// rounded.
void AppendOffset(fmt::memory_buffer& out, int offset, bool colon, bool minutes, bool seconds) {
  int abs = offset < 0 ? -offset : offset;
  out.push_back(offset < 0 ? '-' : '+');
  AppendInt(out, abs / 3600, 2);
  if (minutes) {
    if (colon) out.push_back(':');
    AppendInt(out, abs / 60 % 60, 2);
  }
  if (seconds) {
    if (colon) out.push_back(':');
    AppendInt(out, abs % 60, 2);
  }
}

// Starts at 1 so that no layout matches the id 0 of a fresh TextCache. Only uniqueness matters, so
// relaxed order is enough.
std::atomic<uint64_t> g_next_layout_id{1};

// The text of one layout for one second, without its fractions.
struct TextCache {
  uint64_t layout_id = 0;
  int64_t second = INT64_MIN;
  uint32_t generation = 0;
  std::string text;
  std::vector<std::pair<size_t, size_t>> fractions;  // (offset in text, chunk index)
  // The whole text last written in this second and its fraction unit (the nanoseconds over
  // the layout's finest unit): lines come many per millisecond, and all of them within one
  // unit read the same.
  int64_t last_unit = -1;
  std::string last;
};

}  // namespace

TimeLayout::TimeLayout(std::string_view layout)
    : id_(g_next_layout_id.fetch_add(1, std::memory_order_relaxed)), layout_(layout) {
  std::string_view rest = layout;
  // Each round shortens `rest`: an element has a length of at least 1, and without one `at` is the
  // end. "2006-01" gives an empty literal with the long year, then "-" with the padded month.
  while (!rest.empty()) {
    Match m = NextElement(rest);
    chunks_.push_back(Chunk{m.element, m.digits, m.separator, std::string(rest.substr(0, m.at))});
    rest = rest.substr(std::min(rest.size(), m.at + m.length));
  }
  // The finest fraction decides how long a formatted text can be reused. With ".000" the unit
  // grows by 10^6, so 123456789 ns and 123999999 ns share one; without a fraction it grows by 10^9
  // and the whole second is a single unit.
  int finest = 0;
  for (const Chunk& chunk : chunks_) {
    if (IsFraction(chunk)) finest = std::max<int>(finest, chunk.digits);
  }
  for (int i = finest; i < 9; ++i) fraction_unit_ *= 10;
  // Elements write digits, ASCII names, signs and zone abbreviations: only the literal text
  // between them may need escaping.
  json_verbatim_ = std::all_of(chunks_.begin(), chunks_.end(),
                               [](const Chunk& c) { return frame::JsonVerbatim(c.literal); });
}

void TimeLayout::AppendTo(fmt::memory_buffer& out, const CivilTime& t) const {
  for (const Chunk& chunk : chunks_) {
    AppendText(out, chunk.literal);
    Append(out, chunk, t);
  }
}

void TimeLayout::AppendLocal(fmt::memory_buffer& out, SystemTime t) const {
  auto [second, nanosecond] = SplitSeconds(t);
  thread_local TextCache cache;
  // Read before LocalCivil: if the generation changes between the two, the cache keeps the older
  // number and the next call rebuilds the text.
  uint32_t generation = LocalZoneGeneration();
  if (cache.layout_id != id_ || cache.second != second || cache.generation != generation) {
    CivilTime civil = LocalCivil(t);
    fmt::memory_buffer text;
    cache.fractions.clear();
    for (size_t i = 0; i < chunks_.size(); ++i) {
      AppendText(text, chunks_[i].literal);
      if (IsFraction(chunks_[i])) {
        // Only the place is noted. For "15:04:05.000" at 14:07:09 the text is "14:07:09", and the
        // fraction belongs at offset 8, from chunk 3.
        cache.fractions.emplace_back(text.size(), i);
      } else {
        Append(text, chunks_[i], civil);
      }
    }
    cache.text.assign(text.data(), text.size());
    cache.layout_id = id_;
    cache.second = second;
    cache.generation = generation;
    // No real unit is negative, so -1 forces `last` to be rebuilt from the new text.
    cache.last_unit = -1;
  }
  const int64_t unit = nanosecond / fraction_unit_;
  if (unit == cache.last_unit) {
    AppendText(out, cache.last);
    return;
  }
  // `out` may already hold earlier parts of the line; only what is added from here on belongs in
  // `last`.
  const size_t start = out.size();
  CivilTime fraction;
  // The text of a fraction depends on the nanosecond alone, so no civil time has to be worked out
  // here.
  fraction.nanosecond = nanosecond;
  size_t from = 0;
  // The offsets were recorded in rising order: each round copies the text up to the next fraction,
  // writes the fraction and goes on from there, and the tail follows after the loop.
  for (const auto& [offset, chunk] : cache.fractions) {
    AppendText(out, std::string_view(cache.text).substr(from, offset - from));
    Append(out, chunks_[chunk], fraction);
    from = offset;
  }
  AppendText(out, std::string_view(cache.text).substr(from));
  cache.last.assign(out.data() + start, out.size() - start);
  cache.last_unit = unit;
}

bool TimeLayout::IsFraction(const Chunk& chunk) {
  return chunk.element == Element::kFraction || chunk.element == Element::kFractionTrimmed;
}

std::string TimeLayout::Format(const CivilTime& t) const {
  fmt::memory_buffer out;
  AppendTo(out, t);
  return fmt::to_string(out);
}

void TimeLayout::Append(fmt::memory_buffer& out, const Chunk& chunk, const CivilTime& t) {
  // Hours 0 and 12 both read 12, and 13 reads 1.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  switch (chunk.element) {
    case Element::kEnd:
      return;
    case Element::kLongYear:
      return AppendInt(out, t.year, 4);
    case Element::kYear:
      return AppendInt(out, t.year % 100, 2);
    case Element::kLongMonth:
      // Months count from 1 and the table from 0; a month outside 1 to 12 would index past its
      // ends.
      return AppendText(out, kLongMonths[t.month - 1]);
    case Element::kMonth:
      return AppendText(out, kLongMonths[t.month - 1].substr(0, 3));
    case Element::kNumMonth:
      return AppendInt(out, t.month, 0);
    case Element::kZeroMonth:
      return AppendInt(out, t.month, 2);
    case Element::kLongWeekday:
      return AppendText(out, kLongWeekdays[t.weekday]);
    case Element::kWeekday:
      return AppendText(out, kLongWeekdays[t.weekday].substr(0, 3));
    case Element::kDay:
      return AppendInt(out, t.day, 0);
    case Element::kUnderDay:
      if (t.day < 10) out.push_back(' ');
      return AppendInt(out, t.day, 0);
    case Element::kZeroDay:
      return AppendInt(out, t.day, 2);
    case Element::kUnderYearDay:
      // Pads with spaces to three places: day 7 gets two, day 42 one.
      if (t.yday < 100) out.push_back(' ');
      if (t.yday < 10) out.push_back(' ');
      return AppendInt(out, t.yday, 0);
    case Element::kZeroYearDay:
      return AppendInt(out, t.yday, 3);
    case Element::kHour:
      return AppendInt(out, t.hour, 2);
    case Element::kHour12:
      return AppendInt(out, hour12, 0);
    case Element::kZeroHour12:
      return AppendInt(out, hour12, 2);
    case Element::kMinute:
      return AppendInt(out, t.minute, 0);
    case Element::kZeroMinute:
      return AppendInt(out, t.minute, 2);
    case Element::kSecond:
      return AppendInt(out, t.second, 0);
    case Element::kZeroSecond:
      return AppendInt(out, t.second, 2);
    case Element::kPM:
      return AppendText(out, t.hour >= 12 ? "PM" : "AM");
    case Element::kpm:
      return AppendText(out, t.hour >= 12 ? "pm" : "am");
    case Element::kZoneName:
      // Without an abbreviation the offset stands in: 10800 seconds gives "+0300".
      if (t.zone[0] != '\0') return AppendText(out, t.zone);
      return AppendOffset(out, t.offset, false, true, false);
    case Element::kIsoZone:
    case Element::kIsoColonZone:
    case Element::kIsoShortZone:
    case Element::kIsoSecondsZone:
    case Element::kIsoColonSecsZone:
      // The Z forms differ from the numeric ones only at offset zero: "Z07:00" writes "Z" there,
      // but "+05:30" for 19800 seconds.
      if (t.offset == 0) return out.push_back('Z');
      [[fallthrough]];
    case Element::kNumZone:
    case Element::kNumColonZone:
    case Element::kNumShortZone:
    case Element::kNumSecondsZone:
    case Element::kNumColonSecsZone: {
      Element e = chunk.element;
      bool colon = e == Element::kIsoColonZone || e == Element::kIsoColonSecsZone ||
                   e == Element::kNumColonZone || e == Element::kNumColonSecsZone;
      bool minutes = e != Element::kIsoShortZone && e != Element::kNumShortZone;
      bool seconds = e == Element::kIsoSecondsZone || e == Element::kIsoColonSecsZone ||
                     e == Element::kNumSecondsZone || e == Element::kNumColonSecsZone;
      return AppendOffset(out, t.offset, colon, minutes, seconds);
    }
    case Element::kFraction:
    case Element::kFractionTrimmed: {
      char digits[9];
      int ns = t.nanosecond;
      // Fills all nine places, leading zeros included, so that taking the first n digits
      // truncates: 7999999 ns becomes 007999999 and ".000" writes ".007".
      for (int i = 8; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + ns % 10);
        ns /= 10;
      }
      size_t n = chunk.digits;
      if (chunk.element == Element::kFractionTrimmed) {
        while (n > 0 && digits[n - 1] == '0') --n;
        // When every digit is trimmed the separator goes too: under ".999", 120000000 ns writes
        // ".12" and 0 ns writes nothing.
        if (n == 0) return;
      }
      out.push_back(chunk.separator);
      return out.append(digits, digits + n);
    }
  }
}

}  // namespace quarnel::frame::log
