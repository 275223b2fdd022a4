#include "BufferUtils.h"

#include <cerrno>
#include <cstring>
#include <new>

// zlib prefixes its messages with the path, which the exception already names.
std::string GZStreamBuffer::withoutPath(const std::string& reason) const {
    std::string prefix = path + ": ";
    return reason.compare(0, prefix.size(), prefix) == 0 ? reason.substr(prefix.size()) : reason;
}

GZStreamBuffer::GZStreamBuffer(const std::string& file_path)
    : BufferUtil(nullptr, 0), path(file_path), in(gzopen(file_path.c_str(), "rb")) {
    if (in == nullptr) throw FileException(path);
    try {
        // A larger inflate window than zlib's default keeps the block reads cheap.
        gzbuffer(in, 1 << 17);
        storage.reset(new char[BUFFER_SIZE]);
        buf = storage.get();
        refill();
    } catch (...) {
        gzclose(in);
        throw;
    }
}

GZStreamBuffer::~GZStreamBuffer() { gzclose(in); }

void GZStreamBuffer::refill() {
    pos = 0;
    size = 0;
    int n = gzread(in, buf, BUFFER_SIZE);
    if (n < BUFFER_SIZE) {
        // zlib reports a truncated gzip member as a short read, not as -1:
        // only its error state tells a damaged archive from the end of file.
        int error = Z_OK;
        const char* reason = gzerror(in, &error);
        if (error == Z_MEM_ERROR) throw std::bad_alloc();
        if (n < 0 || (error != Z_OK && error != Z_STREAM_END)) throw FileReadException(path, withoutPath(reason));
    }
    size = n;
}

BZ2StreamBuffer::BZ2StreamBuffer(const std::string& file_path)
    : BufferUtil(nullptr, 0), path(file_path), file(std::fopen(file_path.c_str(), "rb")), inbz(nullptr),
      pastFirstStream(false) {
    if (file == nullptr) throw FileException(path);
    try {
        storage.reset(new char[BUFFER_SIZE]);
        buf = storage.get();
        openStream(nullptr, 0);
        refill();
    } catch (...) {
        closeStream();
        std::fclose(file);
        throw;
    }
}

BZ2StreamBuffer::~BZ2StreamBuffer() {
    closeStream();
    std::fclose(file);
}

void BZ2StreamBuffer::openStream(void* unused, int unusedLength) {
    int error = BZ_OK;
    inbz = BZ2_bzReadOpen(&error, file, 0, 0, unused, unusedLength);
    if (error == BZ_MEM_ERROR) throw std::bad_alloc();
    if (error != BZ_OK) {
        inbz = nullptr;
        fail("cannot start bzip2 decoding");
    }
}

void BZ2StreamBuffer::closeStream() {
    if (inbz == nullptr) return;
    int error = BZ_OK;
    BZ2_bzReadClose(&error, inbz);
    inbz = nullptr;
}

void BZ2StreamBuffer::fail(const std::string& reason) { throw FileReadException(path, reason); }

void BZ2StreamBuffer::refill() {
    pos = 0;
    size = 0;
    while (size == 0 && inbz != nullptr) {
        int error = BZ_OK;
        int n = BZ2_bzRead(&error, inbz, buf, BUFFER_SIZE);
        if (error == BZ_OK) {
            size = n;
        } else if (error == BZ_STREAM_END) {
            size = n;
            // The bytes read past this stream's end belong to the next one;
            // they live in the decoder, so they are copied before it closes.
            void* unused = nullptr;
            int unusedLength = 0;
            BZ2_bzReadGetUnused(&error, inbz, &unused, &unusedLength);
            char carried[BZ_MAX_UNUSED];
            std::memcpy(carried, unused, unusedLength);
            closeStream();
            pastFirstStream = true;
            int next = std::fgetc(file);
            if (next != EOF) std::ungetc(next, file);
            if (unusedLength > 0 || next != EOF) openStream(carried, unusedLength);
        } else if (error == BZ_DATA_ERROR_MAGIC && pastFirstStream) {
            closeStream();
        } else if (error == BZ_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (error == BZ_DATA_ERROR_MAGIC) {
            fail("not bzip2 data");
        } else if (error == BZ_DATA_ERROR) {
            fail("damaged bzip2 data");
        } else if (error == BZ_UNEXPECTED_EOF) {
            fail("unexpected end of file");
        } else {
            fail(std::strerror(errno));
        }
    }
}

StringBuffer::StringBuffer(const char* text)
    : BufferUtil(const_cast<char*>(text), static_cast<int32_t>(std::strlen(text))) {}

bool str_ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<BufferUtil> BufferUtilOpenCompressed(const std::string& path) {
    if (path.size() > 3 && str_ends_with(path, ".bz2")) return std::make_unique<BZ2StreamBuffer>(path);
    return std::make_unique<GZStreamBuffer>(path);
}
