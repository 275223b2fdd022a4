// Byte-level tokenizers and the read loops of DIMACS CNF and WCNF input.
//
// Everything here is a template over the reader type, so that the loops are
// compiled once per concrete reader and its byte advance is inlined; and over
// the clause sink, which receives clauses and comments.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../../FrameworkInterface/pyexceptions.h"
#include "BufferUtils.h"
#include "ParseStructs.h"

// Longest comment prefix kept, in bytes, counted from the "c".
constexpr int32_t COMMENT_MAX_BYTES = 255;

// A byte that cannot stand in the message as it is (NUL, or not ASCII, the
// end-of-input mark 0xFF included) is shown as a hexadecimal escape.
class UnprintableByteException : public ParsingException {
public:
    explicit UnprintableByteException(int byte) : ParsingException(), msg("Parsing Error. Unexpected character: ") {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte & 0xFF);
        msg += escaped;
    }
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

[[noreturn]] __attribute__((noinline, cold)) inline void failAt(int byte) {
    if (byte == END_OF_INPUT) byte = 0xFF;
    if (byte == 0 || byte >= 0x80) throw UnprintableByteException(byte);
    throw ParsingException(static_cast<char>(byte));
}

inline bool isBlank(int byte) { return byte >= 9 && byte <= 32; }
inline bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

template <class B>
inline void skipWhitespace(B& in) {
    while (isBlank(*in)) ++in;
}

// Blanks up to, not including, the next line feed.
template <class B>
inline void skipLineBlanks(B& in) {
    while (isBlank(*in) && *in != '\n') ++in;
}

template <class B>
int64_t parseNatural(B& in) {
    skipWhitespace(in);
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
    if (!isDigit(byte)) failAt(byte);
    int64_t value = 0;
    do {
        value = value * 10 + (byte - '0');
        if (value > INT32_MAX) failAt(byte);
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

// "h" gives -1, the mark of a hard clause.
template <class B>
long double parseWeight(B& in) {
    skipWhitespace(in);
    int byte = *in;
    if (byte == 'h') {
        ++in;
        return -1;
    }
    bool negative = false;
    if (byte == '-' || byte == '+') {
        negative = byte == '-';
        ++in;
        byte = *in;
    }
    if (!isDigit(byte)) failAt(byte);
    long double value = 0;
    do {
        value = value * 10 + (byte - '0');
        ++in;
        byte = *in;
    } while (isDigit(byte));
    return negative ? -value : value;
}

template <class B>
inline bool isFloatingPoint(B& in) {
    return *in == '.';
}

// Adds the fraction at the current "." to `num`. Nine digits are kept, the
// rest is read and dropped. The sign of `num` (a negative zero included)
// is the sign of the whole weight.
template <class B>
long double parseFloat(B& in, long double num) {
    ++in;
    int byte = *in;
    if (!isDigit(byte)) failAt(byte);
    int64_t fraction = 0;
    int64_t scale = 1;
    int digits = 0;
    do {
        if (digits < 9) {
            fraction = fraction * 10 + (byte - '0');
            scale *= 10;
            ++digits;
        }
        ++in;
        byte = *in;
    } while (isDigit(byte));
    long double value = std::fabs(num) + static_cast<long double>(fraction) / static_cast<long double>(scale);
    return std::signbit(num) ? -value : value;
}

template <class B>
weight_clause readWCNFVector(B& in, std::vector<int32_t>& lits) {
    weight_clause result;
    result.weight = parseWeight(in);
    if (isFloatingPoint(in)) result.weight = parseFloat(in, result.weight);
    result.maxVar = readVector(in, lits);
    return result;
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
    while (*in != '\n' && *in != END_OF_INPUT) ++in;
    if (*in == '\n') ++in;
}

inline bool isInteger(const rounded_value_t& value) {
    return value.fitsInt64 && value.origin - static_cast<long double>(value.rounded) < 1e-10L;
}

// Copies the comment line from the current byte (its "c") into `out`, at
// most COMMENT_MAX_BYTES bytes, and returns the count. A line cut short is
// cut before a UTF-8 character that would not fit whole.
template <class B>
int32_t readCommentLine(B& in, char* out) {
    int32_t length = 0;
    int byte = *in;
    while (byte != '\n' && byte != END_OF_INPUT && length < COMMENT_MAX_BYTES) {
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

template <class B, class Sink>
void parseCNFFile(B& in, Sink& sink) {
    formula_odt& formula = *sink.formula_t;
    std::vector<int32_t> lits;
    lits.reserve(1000);
    formula.numClauses = 0;
    for (;;) {
        skipWhitespace(in);
        int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            eagerMatch(in, "p cnf");
            parseNatural(in);
            parseNatural(in);
        } else if (byte == 'c') {
            sink.addComment(in);
            skipLine(in);
        } else {
            int32_t maxVar = readVector(in, lits);
            if (maxVar > formula.numVars) formula.numVars = maxVar;
            sink.addClause(lits);
            ++formula.numClauses;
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
    formula.numClauses = 0;
    formula.topWeight = DBL_MAX;
    for (;;) {
        skipWhitespace(in);
        int byte = *in;
        if (byte == END_OF_INPUT) break;
        if (byte == 'p') {
            eagerMatch(in, "p wcnf");
            parseNatural(in);
            parseNatural(in);
            // The top weight belongs to the problem line: a line that ends
            // after the counts has none, and the next clause keeps its weight.
            skipLineBlanks(in);
            if (*in != '\n' && *in != END_OF_INPUT) {
                formula.topWeight = parseWeight(in);
                if (isFloatingPoint(in)) formula.topWeight = parseFloat(in, formula.topWeight);
            }
        } else if (byte == 'c') {
            sink.addComment(in);
            skipLine(in);
        } else {
            weight_clause clause = readWCNFVector(in, lits);
            if (clause.weight >= 0 && clause.weight < formula.topWeight) {
                formula.sumSoftWeights += clause.weight;
                sink.addSoftClause(rounded_value_t(clause.weight), lits);
            } else {
                sink.addClause(lits);
            }
            ++formula.numClauses;
            if (clause.maxVar > formula.numVars) formula.numVars = clause.maxVar;
            lits.clear();
        }
    }
    formula.loaded = true;
}
