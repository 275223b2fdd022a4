// Byte-level tokenizers and the read loops of DIMACS CNF and WCNF input.
//
// Everything here is a template over the reader type, so that the loops are
// compiled once per concrete reader and its byte advance is inlined; and over
// the clause sink, which receives clauses and comments.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../FrameworkInterface/pyexceptions.h"
#include "BufferUtils.h"
#include "DecimalDoubles.h"
#include "ParseStructs.h"

// Longest comment prefix kept, in bytes, counted from the "c".
constexpr int32_t COMMENT_MAX_BYTES = 255;

// A parse error that the load completes with the place where it happened.
class LocatedParsingException : public ParsingException {
public:
    explicit LocatedParsingException(std::string text, std::string hint = "")
        : head(std::move(text)), tail(std::move(hint)), msg(head + tail) {}

    // What the byte and the place alone do not tell; a hint given where the
    // error was found stays.
    void suggest(const std::string& hint) {
        if (tail.empty()) tail = hint;
    }

    void locate(const std::string& path, int64_t line) {
        msg = head + " (file " + path + ", line " + std::to_string(line) + ")" + tail;
    }
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string head;
    std::string tail;
    std::string msg;
};

// A byte where it cannot stand. A byte that would not show in the message
// (blanks, control bytes, bytes that are not ASCII) is given by its code.
class UnexpectedInputException : public LocatedParsingException {
public:
    explicit UnexpectedInputException(int unexpected, std::string hint = "")
        : LocatedParsingException(describe(unexpected), std::move(hint)), byte(unexpected) {}

    const int byte;  // END_OF_INPUT at the end of the input

private:
    static std::string describe(int byte) {
        if (byte == END_OF_INPUT) return "Parsing Error. Unexpected end of file";
        std::string text = "Parsing Error. Unexpected character: ";
        if (byte > 32 && byte < 127) return text + static_cast<char>(byte);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte & 0xFF);
        return text + escaped;
    }
};

[[noreturn]] __attribute__((noinline, cold)) inline void failAt(int byte) { throw UnexpectedInputException(byte); }

// The digit at which a literal leaves the 32-bit range is a digit like any
// other, so the message says why it cannot stand.
[[noreturn]] __attribute__((noinline, cold)) inline void failOutOfRange(int byte) {
    throw UnexpectedInputException(byte, ": a literal's magnitude must not exceed 2147483647");
}

// A literal is read only inside a clause, so an input that ends there
// lacks the clause's closing 0: the message says so.
[[noreturn]] __attribute__((noinline, cold)) inline void failAtLiteral(int byte) {
    if (byte == END_OF_INPUT) throw UnexpectedInputException(byte, ": the last clause has no terminating 0");
    failAt(byte);
}

inline bool isBlank(int byte) { return byte >= 9 && byte <= 32; }
// A line ends at a line feed or a carriage return: CRLF, LF and the lone CR
// of old files alike, as the interpreter's universal line ends read them.
inline bool isLineEnd(int byte) { return byte == '\n' || byte == '\r'; }
inline bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

template <class B>
inline void skipWhitespace(B& in) {
    while (isBlank(*in)) ++in;
}

// Blanks up to, not including, the end of the line.
template <class B>
inline void skipLineBlanks(B& in) {
    while (isBlank(*in) && !isLineEnd(*in)) ++in;
}

// A count of a problem line, which must stand on that line.
template <class B>
int64_t parseNatural(B& in) {
    skipLineBlanks(in);
    int byte = *in;
    if (!isDigit(byte)) failAt(byte);
    // The loads discard these counts, so an oversized one saturates.
    int64_t value = 0;
    do {
        value = value < INT64_MAX / 10 ? value * 10 + (byte - '0') : INT64_MAX;
        ++in;
        byte = *in;
    } while (isDigit(byte));
    return value;
}

// One literal. Its magnitude must fit a 32-bit signed int; a longer number
// fails at the digit that overflows.
template <class B>
inline int32_t parseInt(B& in) {
    skipWhitespace(in);
    int byte = *in;
    bool negative = false;
    if (byte == '-' || byte == '+') {
        negative = byte == '-';
        ++in;
        byte = *in;
    }
    if (!isDigit(byte)) failAtLiteral(byte);
    int64_t value = 0;
    do {
        value = value * 10 + (byte - '0');
        if (value > INT32_MAX) failOutOfRange(byte);
        ++in;
        byte = *in;
    } while (isDigit(byte));
    return static_cast<int32_t>(negative ? -value : value);
}

// Appends the literals before the closing 0 to `lits`; returns the largest
// variable of the clause (0 for the empty clause). Stops right after the 0.
template <class B>
inline int32_t readVector(B& in, std::vector<int32_t>& lits) {
    int32_t maxVar = 0;
    for (;;) {
        int32_t lit = parseInt(in);
        if (lit == 0) return maxVar;
        lits.push_back(lit);
        int32_t var = lit < 0 ? -lit : lit;
        if (var > maxVar) maxVar = var;
    }
}

// The 8 bytes at `p`, numbered from the lowest as they lie in memory.
inline uint64_t bytesAt(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
    return word;
}

// The count of leading digits in the 8 bytes of `word` (8 when all are
// digits), and their value.
inline unsigned leadingDigits(uint64_t word, uint64_t& value) {
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    uint64_t offsets = word - ONES * '0';
    // A byte's high bit is set when it is below '0' (it wrapped) or above '9'
    // (adding 0x76 reaches 0x80). A carry or borrow only moves to higher
    // bytes, past the first byte that is not a digit.
    uint64_t notDigit = (offsets | (offsets + ONES * 0x76)) & (ONES * 0x80);
    unsigned count = notDigit == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(notDigit)) / 8;
    if (count == 0) return 0;
    // The digits moved to the top bytes, zeros below them, then summed in pairs.
    uint64_t digits = offsets << (8 * (8 - count));
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFULL;
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFULL;
    value = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFFULL;
    return count;
}

// How far ahead of a clause read in place its block's bytes are asked for.
// A block comes from the system's copy, which leaves it in the outer cache
// at best, and the processor's own prefetching does not keep ahead of the
// scan: left alone, the scan waits at nearly every cache line of the text.
constexpr uintptr_t TEXT_PREFETCH_DISTANCE = 1024;

// The common case of readVector, scanned in place: a clause of plain
// literals that ends inside the current block. The block's closing NUL byte
// stops every scan. Anything else (a token that reaches the block's end, a
// number too long for the quick check, a byte that is not a literal's) makes
// it give up with nothing read, and readVector reads the clause byte by byte
// and reports any error.
template <class B>
inline bool readVectorInBlock(B& in, std::vector<int32_t>& lits, int32_t& maxVar) {
    const unsigned char* p = in.blockCursor();
    const unsigned char* const end = in.blockEnd();
    // Past the block's storage it only asks for memory nobody reads: a
    // prefetch never faults, and the address is formed as an integer.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + TEXT_PREFETCH_DISTANCE));
    const size_t start = lits.size();
    uint32_t widest = 0;
    for (;;) {
        if (*p == ' ') ++p;
        while (isBlank(*p)) ++p;
        // The bytes at and after a sign are fetched together and the sign
        // picks one: stepping over it first would make every literal wait for
        // its first byte before its digits could be fetched.
        uint64_t atToken = bytesAt(p);
        uint64_t afterSign = bytesAt(p + 1);
        unsigned first = static_cast<unsigned>(atToken & 0xFF);
        bool negative = first == '-';
        bool hasSign = negative || first == '+';
        p += hasSign;
        uint64_t value = 0;
        unsigned count = leadingDigits(hasSign ? afterSign : atToken, value);
        // Eight digits or more take the byte-by-byte road.
        if (count == 0 || count == 8) break;
        p += count;
        if (p == end) break;
        if (value == 0) {
            in.moveWithinBlock(p);
            maxVar = static_cast<int32_t>(widest);
            return true;
        }
        uint32_t var = static_cast<uint32_t>(value);
        lits.push_back(negative ? -static_cast<int32_t>(var) : static_cast<int32_t>(var));
        if (var > widest) widest = var;
    }
    lits.resize(start);
    return false;
}

// readVector, in place where the reader allows it.
template <class B>
inline int32_t readClause(B& in, std::vector<int32_t>& lits) {
    if constexpr (B::BLOCKS_END_WITH_NUL) {
        int32_t maxVar = 0;
        if (readVectorInBlock(in, lits, maxVar)) return maxVar;
    }
    return readVector(in, lits);
}

// One weight as written: "h", or an optional sign, digits, an optional
// fraction and an optional exponent. Without an exponent it is kept as its
// decimal digits, so that a weight of any size compares and converts
// exactly. A weight with an exponent is the text of a double, and its value
// is that double.
struct weight_token {
    bool hard = false;
    bool negative = false;
    std::string integer;   // as written, without leading zeros: empty for zero
    std::string fraction;  // as written, without trailing zeros: empty for an integer
    std::string exponent;  // as written, from the "e" on: empty without one
    int64_t exponentValue = 0;
    double binaryValue = 0;  // the value of a weight with a fraction or an exponent, once found
    bool isDouble = false;   // the value is binaryValue, not the digits as written
    std::string valueInteger;  // the digits of an exponent form's value that is an int object
    const char* refusal = nullptr;  // why no soft clause can have this weight
    decimal_digits fixedMagnitude;  // computeMagnitude(), where magnitudeFixed
    bool magnitudeFixed = false;

    bool isZero() const { return integer.empty() && fraction.empty(); }
    // Whether the weight object is an int; a double's text is an int only
    // where its value is integral and within the signed 64-bit range.
    bool isInteger() const { return exponent.empty() ? fraction.empty() : !valueInteger.empty(); }
    const std::string& integerDigits() const { return exponent.empty() ? integer : valueInteger; }

    void clear() {
        hard = negative = isDouble = magnitudeFixed = false;
        integer.clear();
        fraction.clear();
        exponent.clear();
        valueInteger.clear();
        exponentValue = 0;
        binaryValue = 0;
        refusal = nullptr;
    }

    std::string text() const {
        return (negative ? "-" : "") + (integer.empty() ? std::string("0") : integer) +
               (fraction.empty() ? "" : "." + fraction) + exponent;
    }

    // The magnitude of the value, whose digits are those written unless a
    // double stands for them.
    decimal_digits computeMagnitude() const {
        if (!isDouble) return normalizedDecimal(integer, fraction, exponentValue);
        std::string exactInteger;
        std::string exactFraction;
        exactDecimal(binaryValue, exactInteger, exactFraction);
        return normalizedDecimal(exactInteger, exactFraction, 0);
    }

    // Computes the magnitude once, for a weight compared with many others:
    // the top weight.
    void fixMagnitude() {
        fixedMagnitude = computeMagnitude();
        magnitudeFixed = true;
    }
};

// Whether `a` < `b`, both read as non-negative numbers. Weights without an
// exponent compare by their digits as written, as they always have.
inline bool magnitudeBelow(const weight_token& a, const weight_token& b) {
    if (!a.exponent.empty() || !b.exponent.empty()) {
        decimal_digits scratchA;
        decimal_digits scratchB;
        const decimal_digits& left = a.magnitudeFixed ? a.fixedMagnitude : (scratchA = a.computeMagnitude());
        const decimal_digits& right = b.magnitudeFixed ? b.fixedMagnitude : (scratchB = b.computeMagnitude());
        if (left.digits.empty() || right.digits.empty()) return !right.digits.empty();
        if (left.point != right.point) return left.point < right.point;
        return left.digits < right.digits;
    }
    if (a.integer.size() != b.integer.size()) return a.integer.size() < b.integer.size();
    int order = a.integer.compare(b.integer);
    if (order != 0) return order < 0;
    return a.fraction.compare(b.fraction) < 0;
}

// Sets `binaryValue` when a double holds the weight's fraction exactly:
// the decimal I.F with k fraction digits is a double when 5^k divides F and
// I * 2^k + F / 5^k fits the 53-bit mantissa.
inline bool findExactBinaryValue(weight_token& weight) {
    constexpr uint64_t MANTISSA_LIMIT = uint64_t(1) << 53;
    size_t k = weight.fraction.size();
    if (k > 38 || weight.integer.size() > 16) return false;
    unsigned __int128 digits = 0;
    unsigned __int128 fivePower = 1;
    for (char digit : weight.fraction) {
        digits = digits * 10 + static_cast<unsigned>(digit - '0');
        fivePower *= 5;
    }
    if (digits % fivePower != 0) return false;
    uint64_t whole = 0;
    for (char digit : weight.integer) whole = whole * 10 + static_cast<unsigned>(digit - '0');
    if (whole >= MANTISSA_LIMIT) return false;
    unsigned __int128 mantissa = (static_cast<unsigned __int128>(whole) << k) + digits / fivePower;
    if (mantissa >= MANTISSA_LIMIT) return false;
    double value = std::ldexp(static_cast<double>(static_cast<uint64_t>(mantissa)), -static_cast<int>(k));
    weight.binaryValue = value;
    return true;
}

constexpr const char* INEXACT_WEIGHT = "Weight is not an integer and has no exact floating-point value";
constexpr const char* WEIGHT_OUT_OF_RANGE = "Weight is outside the floating-point range";
constexpr const char* EXPONENT_WEIGHT_INEXACT = "Weight with an exponent has no floating-point value as written";

// Finds the double that a weight with a fraction or an exponent stands for.
// The digits name it when the double holds them exactly, or when they are
// no more than the shortest text of that double, the form in which the
// formulas write a float. Longer digits that a double cannot hold would be
// rounded without a word, so a soft clause cannot have them as its weight.
inline void settleRealWeight(weight_token& weight) {
    bool hasExponent = !weight.exponent.empty();
    if (!hasExponent && findExactBinaryValue(weight)) return;
    decimal_digits written = normalizedDecimal(weight.integer, weight.fraction, weight.exponentValue);
    if (written.digits.empty()) return;
    double nearest = nearestDouble(written);
    if (!std::isfinite(nearest) || nearest == 0) {
        weight.refusal = hasExponent ? WEIGHT_OUT_OF_RANGE : INEXACT_WEIGHT;
        return;
    }
    if (written.digits.size() > shortestDigitCount(nearest)) {
        std::string integer;
        std::string fraction;
        exactDecimal(nearest, integer, fraction);
        if (!(normalizedDecimal(integer, fraction, 0) == written)) {
            weight.refusal = hasExponent ? EXPONENT_WEIGHT_INEXACT : INEXACT_WEIGHT;
            return;
        }
    }
    weight.binaryValue = nearest;
    weight.isDouble = true;
    if (hasExponent && nearest == std::trunc(nearest) && nearest < INT64_RANGE_END)
        weight.valueInteger = std::to_string(static_cast<uint64_t>(nearest));
}

// Where an exponent leaves no double in reach, its size no longer matters.
constexpr int64_t EXPONENT_LIMIT = 1000000000000LL;

// The exponent from its "e" or "E": an optional sign and one or more digits.
template <class B>
void parseExponent(B& in, weight_token& weight) {
    int byte = *in;
    weight.exponent.push_back(static_cast<char>(byte));
    ++in;
    byte = *in;
    bool negative = false;
    if (byte == '-' || byte == '+') {
        negative = byte == '-';
        weight.exponent.push_back(static_cast<char>(byte));
        ++in;
        byte = *in;
    }
    if (!isDigit(byte)) failAt(byte);
    int64_t value = 0;
    do {
        weight.exponent.push_back(static_cast<char>(byte));
        value = value < EXPONENT_LIMIT ? value * 10 + (byte - '0') : EXPONENT_LIMIT;
        ++in;
        byte = *in;
    } while (isDigit(byte));
    weight.exponentValue = negative ? -value : value;
}

// Reads a weight into `weight`; "h" is taken only when `hardMark` is true.
template <class B>
void parseWeight(B& in, weight_token& weight, bool hardMark) {
    weight.clear();
    int byte = *in;
    if (byte == 'h' && hardMark) {
        ++in;
        weight.hard = true;
        return;
    }
    if (byte == '-' || byte == '+') {
        weight.negative = byte == '-';
        ++in;
        byte = *in;
    }
    if (!isDigit(byte)) failAt(byte);
    do {
        if (byte != '0' || !weight.integer.empty()) weight.integer.push_back(static_cast<char>(byte));
        ++in;
        byte = *in;
    } while (isDigit(byte));
    if (byte == '.') {
        ++in;
        byte = *in;
        if (!isDigit(byte)) failAt(byte);
        do {
            weight.fraction.push_back(static_cast<char>(byte));
            ++in;
            byte = *in;
        } while (isDigit(byte));
        while (!weight.fraction.empty() && weight.fraction.back() == '0') weight.fraction.pop_back();
    }
    if (byte == 'e' || byte == 'E') parseExponent(in, weight);
    if (!weight.fraction.empty() || !weight.exponent.empty()) settleRealWeight(weight);
}

// Reads a weight and its clause; returns the largest variable of the clause.
template <class B>
int32_t readWCNFVector(B& in, weight_token& weight, std::vector<int32_t>& lits) {
    skipWhitespace(in);
    parseWeight(in, weight, true);
    return readClause(in, lits);
}

[[noreturn]] inline void failWeight(const char* problem, const weight_token& weight) {
    throw LocatedParsingException(std::string("Parsing Error. ") + problem + ": " + weight.text());
}

// Whether the clause of `weight` is soft under the top weight `top` (none
// without a problem line). A weight that cannot be a soft weight is an error.
inline bool isSoftWeight(weight_token& weight, const weight_token* top) {
    if (weight.hard) return false;
    if (weight.negative && !weight.isZero()) failWeight("Negative weight", weight);
    if (top != nullptr && !magnitudeBelow(weight, *top)) return false;
    if (weight.isZero()) failWeight("Soft weight must be positive", weight);
    if (weight.refusal != nullptr) failWeight(weight.refusal, weight);
    return true;
}

template <class B>
bool eagerMatch(B& in, const char* text) {
    for (; *text != '\0'; ++text) {
        if (*in != static_cast<unsigned char>(*text)) failAt(*in);
        ++in;
    }
    return true;
}

template <class B>
void skipLine(B& in) {
    while (!isLineEnd(*in) && *in != END_OF_INPUT) ++in;
    if (isLineEnd(*in)) ++in;
}

// Copies the comment line from the current byte (its "c") into `out`, at
// most COMMENT_MAX_BYTES bytes, and returns the count. A line cut short is
// cut before a UTF-8 character that would not fit whole.
template <class B>
int32_t readCommentLine(B& in, char* out) {
    int32_t length = 0;
    int byte = *in;
    while (!isLineEnd(byte) && byte != END_OF_INPUT && length < COMMENT_MAX_BYTES) {
        out[length++] = static_cast<char>(byte);
        ++in;
        byte = *in;
    }
    bool cutInsideCharacter = (byte & 0xC0) == 0x80 && byte != END_OF_INPUT;
    if (cutInsideCharacter) {
        int32_t start = length;
        while (start > 0 && length - start < 3 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0 && static_cast<unsigned char>(out[start - 1]) >= 0xC0) length = start - 1;
    }
    return length;
}

// Where the stored text of a comment line starts: after its "c" and one
// blank, the form in which the formulas write comments back.
inline int32_t commentBodyOffset(const char* line, int32_t length) {
    int32_t offset = length > 0 && line[0] == 'c' ? 1 : 0;
    if (offset < length && (line[offset] == ' ' || line[offset] == '\t')) ++offset;
    return offset;
}

// Blanks that must be there, on the current line.
template <class B>
void requireLineBlanks(B& in) {
    if (!isBlank(*in) || isLineEnd(*in)) failAt(*in);
    skipLineBlanks(in);
}

template <class B>
void requireLineEnd(B& in) {
    skipLineBlanks(in);
    if (!isLineEnd(*in) && *in != END_OF_INPUT) failAt(*in);
}

// From the "p" to the counts, all on one line. A problem line of the other
// format fails with `hint`.
template <class B>
void readProblemLineCounts(B& in, const char* format, const char* other, const char* hint) {
    ++in;
    requireLineBlanks(in);
    if (*in == static_cast<unsigned char>(other[0])) {
        eagerMatch(in, other);
        if (isBlank(*in) || *in == END_OF_INPUT) throw UnexpectedInputException(other[0], hint);
    }
    eagerMatch(in, format);
    requireLineBlanks(in);
    parseNatural(in);
    parseNatural(in);
}

// A clause never starts with a letter; "a" or "e" and a blank start the
// quantifier lines of a QDIMACS file, which the message names.
template <class B>
[[noreturn]] __attribute__((noinline, cold)) void failAtQuantifier(B& in) {
    int quantifier = *in;
    ++in;
    if (isBlank(*in)) throw UnexpectedInputException(quantifier, ": a QDIMACS quantifier line, which load_qcnf reads");
    failAt(quantifier);
}

// An editor may put a UTF-8 byte order mark before the first line; DIMACS
// text has none, and the message says what the unseen bytes are.
template <class B>
void refuseByteOrderMark(B& in) {
    if (*in != 0xEF) return;
    ++in;
    if (*in == 0xBB) {
        ++in;
        if (*in == 0xBF)
            throw UnexpectedInputException(0xEF, ": the file starts with a UTF-8 byte order mark, which DIMACS text "
                                                 "does not have");
    }
    failAt(0xEF);
}

template <class B, class Sink>
void parseCNFFile(B& in, Sink& sink) {
    formula_odt& formula = *sink.formula_t;
    std::vector<int32_t> lits;
    lits.reserve(1000);
    refuseByteOrderMark(in);
    for (;;) {
        skipWhitespace(in);
        int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            readProblemLineCounts(in, "cnf", "wcnf", ": a CNF file was expected, not a WCNF file");
            requireLineEnd(in);
        } else if (byte == 'c') {
            sink.addComment(in);
            skipLine(in);
        } else {
            if (byte == 'a' || byte == 'e') failAtQuantifier(in);
            int32_t maxVar = readClause(in, lits);
            if (maxVar > formula.numVars) formula.numVars = maxVar;
            sink.addClause(lits, maxVar);
            lits.clear();
        }
    }
    formula.loaded = true;
}

template <class B, class Sink>
void parseWCNFFile(B& in, Sink& sink) {
    formula_odt& formula = *sink.formula_t;
    std::vector<int32_t> lits;
    lits.reserve(1000);
    weight_token weight;
    weight_token topWeight;
    bool hasTopWeight = false;
    refuseByteOrderMark(in);
    for (;;) {
        skipWhitespace(in);
        int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            readProblemLineCounts(in, "wcnf", "cnf", ": a WCNF file was expected, not a CNF file");
            // A line that ends after the counts sets no top weight.
            skipLineBlanks(in);
            if (!isLineEnd(*in) && *in != END_OF_INPUT) {
                hasTopWeight = true;
                parseWeight(in, topWeight, false);
                topWeight.fixMagnitude();
                if (topWeight.negative && !topWeight.isZero()) failWeight("Negative top weight", topWeight);
            }
            requireLineEnd(in);
        } else if (byte == 'c') {
            sink.addComment(in);
            skipLine(in);
        } else {
            int32_t maxVar = readWCNFVector(in, weight, lits);
            if (isSoftWeight(weight, hasTopWeight ? &topWeight : nullptr)) {
                sink.addSoftClause(weight, lits, maxVar);
            } else {
                sink.addClause(lits, maxVar);
            }
            if (maxVar > formula.numVars) formula.numVars = maxVar;
            lits.clear();
        }
    }
    formula.loaded = true;
}
