// Fuzz target of the DIMACS read loops.
//
// The first input byte chooses the format (bit 0: weighted) and a block size
// (the other bits); the rest is the file. The same bytes are read four ways:
// in one block, in tiny blocks, through the zlib file reader and through the
// bzip2 file reader. All four must agree, and a load that succeeds must be
// consistent with itself.
#include <bzlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../Framework/Utils/BufferUtils.h"
#include "../Framework/Utils/ParseUtils.h"

namespace {

// Serves the bytes in blocks of `chunk`, so that every token boundary lands
// on a block end for some input.
class ChunkedBuffer final : public BufferUtil {
public:
    ChunkedBuffer(const uint8_t* data, int32_t length, int32_t chunk)
        : BufferUtil(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), std::min(length, chunk)),
          start(reinterpret_cast<char*>(const_cast<uint8_t*>(data))), total(length), offset(0), chunk(chunk) {}

    ChunkedBuffer& operator++() override {
        if (++pos >= size) {
            offset += size;
            buf = start + offset;
            pos = 0;
            size = std::min(chunk, total - offset);
        }
        return *this;
    }

private:
    char* start;
    int32_t total;
    int32_t offset;
    int32_t chunk;
};

void require(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::string error;
    std::vector<std::vector<int32_t>> hard;
    std::vector<std::pair<std::string, std::vector<int32_t>>> soft;
    std::vector<std::string> comments;
    int32_t numVars = 0;

    bool operator==(const Outcome& other) const {
        return error == other.error && hard == other.hard && soft == other.soft && comments == other.comments &&
               numVars == other.numVars;
    }
};

struct RecordingSink {
    formula_odt* formula_t;
    Outcome* outcome;

    bool addClause(const std::vector<int32_t>& lits, int32_t) {
        outcome->hard.push_back(lits);
        return true;
    }
    bool addSoftClause(const weight_token& weight, const std::vector<int32_t>& lits, int32_t) {
        std::string value;
        if (weight.isInteger()) {
            value = weight.integerDigits();
        } else {
            // The double must be the one the C library reads from the same text.
            require(std::isfinite(weight.binaryValue) && weight.binaryValue > 0);
            require(std::strtod(weight.text().c_str(), nullptr) == weight.binaryValue);
            char hex[32];
            std::snprintf(hex, sizeof hex, "%a", weight.binaryValue);
            value = hex;
        }
        outcome->soft.emplace_back(weight.text() + " = " + value, lits);
        return true;
    }
    template <class B>
    bool addComment(B& in) {
        char line[COMMENT_MAX_BYTES];
        int32_t length = readCommentLine(in, line);
        int32_t offset = commentBodyOffset(line, length);
        outcome->comments.emplace_back(line + offset, length - offset);
        return true;
    }
};

void checkClause(const std::vector<int32_t>& clause, int32_t numVars) {
    for (int32_t lit : clause) require(lit != 0 && lit != INT32_MIN && std::abs(lit) <= numVars);
}

template <class B>
Outcome readAll(B& in, bool weighted) {
    formula_odt record{};
    Outcome outcome;
    RecordingSink sink{&record, &outcome};
    try {
        weighted ? parseWCNFFile(in, sink) : parseCNFFile(in, sink);
    } catch (const BrantelException& error) {
        outcome.error = error.what();
        return outcome;
    }
    outcome.numVars = record.numVars;
    require(record.loaded);
    int32_t widest = 0;
    for (const auto& clause : outcome.hard) {
        checkClause(clause, record.numVars);
        for (int32_t lit : clause) widest = std::max(widest, std::abs(lit));
    }
    for (const auto& [weight, clause] : outcome.soft) {
        // A zero weight has no digits after the " = ".
        require(weight[0] != '-' && weight.back() != ' ');
        checkClause(clause, record.numVars);
        for (int32_t lit : clause) widest = std::max(widest, std::abs(lit));
    }
    require(widest == record.numVars);
    for (const auto& comment : outcome.comments) require(comment.size() < static_cast<size_t>(COMMENT_MAX_BYTES));
    return outcome;
}

int plainFile = -1;
int bzip2File = -1;

std::string storeInMemoryFile(int fd, const void* data, size_t length) {
    require(ftruncate(fd, 0) == 0);
    require(pwrite(fd, data, length, 0) == static_cast<ssize_t>(length));
    return "/proc/self/fd/" + std::to_string(fd);
}

template <class Reader>
Outcome readFile(const std::string& path, bool weighted) {
    try {
        Reader reader(path);
        return readAll(reader, weighted);
    } catch (const FileReadException& error) {
        Outcome outcome;
        outcome.error = error.what();
        return outcome;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plainFile = memfd_create("plain", 0);
    bzip2File = memfd_create("bzip2", 0);
    require(plainFile >= 0 && bzip2File >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    bool weighted = data[0] & 1;
    int32_t chunk = (data[0] >> 1) + 1;
    const uint8_t* text = data + 1;
    int32_t length = static_cast<int32_t>(size - 1);

    StringBuffer whole(reinterpret_cast<const char*>(text), length);
    Outcome expected = readAll(whole, weighted);

    ChunkedBuffer pieces(text, length, chunk);
    require(readAll(pieces, weighted) == expected);

    // zlib would take these bytes for a gzip header, not for text.
    bool looksCompressed = length >= 2 && text[0] == 0x1f && text[1] == 0x8b;
    if (!looksCompressed) {
        std::string path = storeInMemoryFile(plainFile, text, length);
        require(readFile<GZStreamBuffer>(path, weighted) == expected);
    }

    if (length > 0) {
        std::vector<char> packed(length + length / 100 + 700);
        unsigned int packedLength = static_cast<unsigned int>(packed.size());
        require(BZ2_bzBuffToBuffCompress(packed.data(), &packedLength,
                                         reinterpret_cast<char*>(const_cast<uint8_t*>(text)), length, 1, 0, 0) == BZ_OK);
        std::string path = storeInMemoryFile(bzip2File, packed.data(), packedLength);
        require(readFile<BZ2StreamBuffer>(path, weighted) == expected);
    }
    return 0;
}
