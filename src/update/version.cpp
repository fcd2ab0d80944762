/*
 * Reads, writes and orders semantic versions. Parsing cuts the text from its end, first the build
 * part, then the pre-release, then the three numbers, and one malformed piece refuses the whole
 * text. Identifiers stay strings, so text() gives back their spelling, and the comparison decides
 * for itself when they count as numbers.
 */
#include "update/version.h"

#include <charconv>

namespace quorvane::update {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Dots and slashes do not pass, which matters because text() also names an install directory.
bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<std::uint64_t> number(std::string_view part, std::string_view whole) {
    // "0" passes but "01" and an empty part do not; the digit check also keeps out signs.
    if (!all_digits(part) || (part.size() > 1 && part.front() == '0'))
        return Error::format("invalid version \"{}\"", whole);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // 18446744073709551616 is all digits yet one too large for 64 bits, so from_chars reports it
    // here.
    if (ec != std::errc() || end != part.data() + part.size()) return Error::format("invalid version \"{}\"", whole);
    return value;
}

Result<std::vector<std::string>> identifiers(std::string_view part, bool numeric_without_zero, std::string_view whole) {
    std::vector<std::string> out;
    // Ends only after the piece behind the last dot was checked, so "rc." and "a..b" are refused
    // for an empty identifier. The zero rule is asked for by the pre-release alone: "-rc.01"
    // fails, "+01" passes.
    while (true) {
        const auto dot = part.find('.');
        const std::string_view id = part.substr(0, dot);
        if (!identifier_chars(id) || (numeric_without_zero && all_digits(id) && id.size() > 1 && id.front() == '0'))
            return Error::format("invalid version \"{}\"", whole);
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        part.remove_prefix(dot + 1);
    }
    return out;
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones, which compare as
// ASCII text; a longer list wins when one is a prefix of the other.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        if (an && bn) {
            // Without leading zeros the longer digit string is the larger number.
            std::string_view x = a[i], y = b[i];
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            // Comparing lengths first avoids converting identifiers that may exceed 64 bits: "10"
            // beats "9" by length, and at equal length text order is number order.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c <=> 0;
            // "01" and "1" in build parts: the spelling still tells them apart.
            if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    // "alpha" and "alpha.1" agree on the first identifier, so 1 against 2 makes "alpha" the older.
    return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::string Version::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + joined(pre);
    if (!build.empty()) out += "+" + joined(build);
    return out;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release sorts after every pre-release of the same number.
    if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
    // Reached only when all else is equal. 0.3.0 against 0.3.0+2 compares an empty list with one
    // identifier, so the rebuilt release is newer, and operator== tells the two apart as well.
    return compare_identifiers(build, other.build);
}

Result<Version> parse_version(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    Version v;
    // The build part comes off first because it may hold dashes: in "1.0.0+a-b" a search for the
    // dash would find one that starts no pre-release.
    const auto plus = rest.find('+');
    if (plus != std::string_view::npos) {
        v.build = TRY(identifiers(rest.substr(plus + 1), false, text));
        rest = rest.substr(0, plus);
    }
    const auto dash = rest.find('-');
    if (dash != std::string_view::npos) {
        v.pre = TRY(identifiers(rest.substr(dash + 1), true, text));
        rest = rest.substr(0, dash);
    }
    const auto dot1 = rest.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return Error::format("invalid version \"{}\"", text);
    v.major = TRY(number(rest.substr(0, dot1), text));
    v.minor = TRY(number(rest.substr(dot1 + 1, dot2 - dot1 - 1), text));
    v.patch = TRY(number(rest.substr(dot2 + 1), text));
    return v;
}

}  // namespace quorvane::update
