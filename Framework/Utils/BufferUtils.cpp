#include "BufferUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// open(2) rather than the libraries' own opening: only it tells why a file
// did not open, lets a signal that interrupts the open of a FIFO be seen,
// and refuses a directory before its first read.
int openForReading(const std::string& path, InputWatcher* watcher) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat status;
            if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
                ::close(fd);
                throw FileOpenException(path, std::strerror(EISDIR));
            }
            return fd;
        }
        if (errno != EINTR) throw FileOpenException(path, std::strerror(errno));
        if (watcher != nullptr) watcher->poll();
    }
}

// Disk reads are not cut short by signals; reads of anything else are.
bool readByItself(int fd) {
    struct stat status;
    return fstat(fd, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode));
}

// A read cut short by a signal may have dropped bytes inside the library:
// the watcher may end the load, otherwise the read is an error.
void pollAfterInterruptedRead(InputWatcher* watcher, int error) {
    if (error == EINTR && watcher != nullptr) watcher->poll();
}

// Line feeds, and carriage returns whose next byte (`after` for the last
// one) is no line feed. Counted in runs short enough for a byte-wide count,
// which the compiler turns into vector compares: a plain count costs several
// instructions per byte.
int64_t countLineEnds(const char* bytes, int32_t length, int after) {
    if (length <= 0) return 0;
    constexpr int32_t RUN = 255;
    int32_t last = length - 1;
    int64_t total = 0;
    for (int32_t start = 0; start < last; start += RUN) {
        int32_t end = std::min(last, start + RUN);
        unsigned char inRun = 0;
        for (int32_t i = start; i < end; ++i) inRun += (bytes[i] == '\n') | ((bytes[i] == '\r') & (bytes[i + 1] != '\n'));
        total += inRun;
    }
    return total + (bytes[last] == '\n' || (bytes[last] == '\r' && after != '\n'));
}

}  // namespace

int64_t BufferUtil::lineNumber() const {
    int32_t end = std::max(std::min(pos, size), 0);
    int after = end < size ? static_cast<unsigned char>(buf[end]) : END_OF_INPUT;
    return linesBefore + carriedLineEnd() + countLineEnds(buf, end, after) + 1;
}

void BufferUtil::countLinesOfBlock() {
    if (size <= 0) return;
    // A carriage return that ends the block ends a line unless the next
    // block starts with the line feed of its CRLF: it is settled then.
    linesBefore += carriedLineEnd() + countLineEnds(buf, size, '\n');
    carriageReturnCarried = buf[size - 1] == '\r';
}

// zlib prefixes its messages with the name of the open descriptor, "<fd:N>";
// the exception names the path instead.
std::string GZStreamBuffer::withoutPath(const std::string& reason) const {
    size_t end = reason.find(">: ");
    return reason.compare(0, 4, "<fd:") == 0 && end != std::string::npos ? reason.substr(end + 3) : reason;
}

StreamInput::~StreamInput() {
    if (fd >= 0) ::close(fd);
}

void StreamInput::take(int descriptor) {
    fd = descriptor;
    pending.reset(new char[BUFFER_SIZE]);
}

int32_t StreamInput::readSome(char* out, int32_t room) {
    for (;;) {
        ssize_t n = ::read(fd, out, static_cast<size_t>(room));
        if (n >= 0) {
            ended = n == 0;
            return static_cast<int32_t>(n);
        }
        int readErrno = errno;
        if (readErrno != EINTR) throw FileReadException(path, std::strerror(readErrno));
        // Nothing was lost: the handlers run, and the read is made again
        // unless one of them ends the load.
        if (watcher != nullptr) watcher->poll();
    }
}

GZStreamBuffer::GZStreamBuffer(const std::string& file_path, InputWatcher* input_watcher)
    : BufferUtil(nullptr, 0), path(file_path), watcher(input_watcher), in(nullptr), source(path, watcher) {
    int fd = openForReading(path, watcher);
    if (readByItself(fd)) {
        source.take(fd);
        storage.reset(new char[BUFFER_SIZE + 1 + BLOCK_PADDING]);
        buf = storage.get();
        try {
            refill();
        } catch (...) {
            if (inflaterReady) inflateEnd(&inflater);
            throw;
        }
        return;
    }
    in = gzdopen(fd, "rb");
    if (in == nullptr) {
        ::close(fd);
        throw std::bad_alloc();
    }
    try {
        // A larger inflate window than zlib's default keeps the block reads
        // cheap; at half a block, zlib reads and inflates each block straight
        // into it instead of through its own buffer.
        gzbuffer(in, BUFFER_SIZE / 2);
        storage.reset(new char[BUFFER_SIZE + 1 + BLOCK_PADDING]);
        buf = storage.get();
        refill();
    } catch (...) {
        gzclose(in);
        throw;
    }
}

GZStreamBuffer::~GZStreamBuffer() {
    if (in != nullptr) gzclose(in);
    if (inflaterReady) inflateEnd(&inflater);
}

void GZStreamBuffer::refill() {
    countLinesOfBlock();
    pos = 0;
    size = 0;
    pollBeforeBlock(watcher);
    int n = in == nullptr ? refillFromStream() : refillFromFile();
    size = n;
    unpolledBytes += n;
    endBlockWithNul();
}

int32_t GZStreamBuffer::refillFromFile() {
    errno = 0;
    int n = gzread(in, buf, BUFFER_SIZE);
    if (n < BUFFER_SIZE) {
        int readErrno = errno;
        // zlib reports a truncated gzip member as a short read, not as -1:
        // only its error state tells a damaged archive from the end of file.
        int error = Z_OK;
        const char* reason = gzerror(in, &error);
        if (error == Z_MEM_ERROR) throw std::bad_alloc();
        if (error == Z_ERRNO) pollAfterInterruptedRead(watcher, readErrno);
        if (n < 0 || (error != Z_OK && error != Z_STREAM_END)) throw FileReadException(path, withoutPath(reason));
    }
    return n;
}

namespace {

bool startsGzipMember(const z_stream& stream) {
    return stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B;
}

}  // namespace

int32_t GZStreamBuffer::refillFromStream() {
    if (stream == Stream::Unknown) {
        source.awaitInput(inflater, 2);
        stream = startsGzipMember(inflater) ? Stream::Inflated : Stream::Copied;
        if (stream == Stream::Inflated) {
            int status = inflateInit2(&inflater, 16 + MAX_WBITS);
            if (status == Z_MEM_ERROR) throw std::bad_alloc();
            if (status != Z_OK) throw FileReadException(path, "cannot start gzip decoding");
            inflaterReady = true;
        }
    }
    if (stream == Stream::Inflated) return inflateInto(buf, BUFFER_SIZE);
    if (stream == Stream::Ended) return 0;
    if (inflater.avail_in > 0) {
        // The bytes read to tell the content's kind.
        int32_t n = static_cast<int32_t>(inflater.avail_in);
        std::memcpy(buf, inflater.next_in, inflater.avail_in);
        inflater.avail_in = 0;
        return n;
    }
    if (source.atEnd()) return 0;
    return source.readSome(buf, BUFFER_SIZE);
}

// What zlib's file functions do: members follow one another, and bytes after
// a member that start no other one are ignored.
int32_t GZStreamBuffer::inflateInto(char* out, int32_t room) {
    inflater.next_out = reinterpret_cast<Bytef*>(out);
    inflater.avail_out = static_cast<uInt>(room);
    while (inflater.avail_out == static_cast<uInt>(room) && stream == Stream::Inflated) {
        if (inflater.avail_in == 0) source.awaitInput(inflater, 1);
        if (inflater.avail_in == 0) throw FileReadException(path, "unexpected end of file");
        int status = inflate(&inflater, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            source.awaitInput(inflater, 2);
            if (startsGzipMember(inflater))
                inflateReset(&inflater);
            else
                stream = Stream::Ended;
        } else if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            throw FileReadException(path, inflater.msg != nullptr ? inflater.msg : "compressed data error");
        }
    }
    return room - static_cast<int32_t>(inflater.avail_out);
}

BZ2StreamBuffer::BZ2StreamBuffer(const std::string& file_path, InputWatcher* input_watcher)
    : BufferUtil(nullptr, 0), path(file_path), watcher(input_watcher), file(nullptr), inbz(nullptr),
      pastFirstStream(false), source(path, watcher) {
    int fd = openForReading(path, watcher);
    if (readByItself(fd)) {
        source.take(fd);
        storage.reset(new char[BUFFER_SIZE + 1 + BLOCK_PADDING]);
        buf = storage.get();
        startDecoder();
        try {
            refill();
        } catch (...) {
            endDecoder();
            throw;
        }
        return;
    }
    file = fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw std::bad_alloc();
    }
    try {
        storage.reset(new char[BUFFER_SIZE + 1 + BLOCK_PADDING]);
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
    if (file != nullptr) {
        closeStream();
        std::fclose(file);
    }
    endDecoder();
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

// The decoder starts on the bytes it was left with: those read past the end
// of the stream before belong to the next one.
void BZ2StreamBuffer::startDecoder() {
    char* carried = decoder.next_in;
    unsigned carriedLength = decoder.avail_in;
    int status = BZ2_bzDecompressInit(&decoder, 0, 0);
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    if (status != BZ_OK) fail("cannot start bzip2 decoding");
    decoder.next_in = carried;
    decoder.avail_in = carriedLength;
    decoderReady = true;
}

void BZ2StreamBuffer::endDecoder() {
    if (!decoderReady) return;
    BZ2_bzDecompressEnd(&decoder);
    decoderReady = false;
}

void BZ2StreamBuffer::fail(const std::string& reason) { throw FileReadException(path, reason); }

void BZ2StreamBuffer::failDecoding(int error) {
    if (error == BZ_MEM_ERROR) throw std::bad_alloc();
    if (error == BZ_DATA_ERROR_MAGIC) fail("not bzip2 data");
    if (error == BZ_UNEXPECTED_EOF) fail("unexpected end of file");
    fail("damaged bzip2 data");
}

void BZ2StreamBuffer::refill() {
    countLinesOfBlock();
    pos = 0;
    size = 0;
    pollBeforeBlock(watcher);
    if (file != nullptr)
        refillFromFile();
    else
        refillFromStream();
    unpolledBytes += size;
    endBlockWithNul();
}

void BZ2StreamBuffer::refillFromFile() {
    while (size == 0 && inbz != nullptr) {
        int error = BZ_OK;
        errno = 0;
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
        } else if (error == BZ_IO_ERROR) {
            int readErrno = errno;
            pollAfterInterruptedRead(watcher, readErrno);
            fail(std::strerror(readErrno));
        } else {
            failDecoding(error);
        }
    }
}

// What the file road over BZ2_bzRead does: a block is filled unless a stream
// ends in it, and input that ends while the decoder wants more is a stream
// cut short.
void BZ2StreamBuffer::refillFromStream() {
    while (size == 0 && decoderReady) {
        decoder.next_out = buf;
        decoder.avail_out = static_cast<unsigned>(BUFFER_SIZE);
        int status = BZ_OK;
        while (status == BZ_OK && decoder.avail_out > 0) {
            if (decoder.avail_in == 0) source.awaitInput(decoder, 1);
            if (decoder.avail_in == 0) failDecoding(BZ_UNEXPECTED_EOF);
            status = BZ2_bzDecompress(&decoder);
        }
        if (status == BZ_OK) {
            size = BUFFER_SIZE;
        } else if (status == BZ_STREAM_END) {
            size = BUFFER_SIZE - static_cast<int32_t>(decoder.avail_out);
            endDecoder();
            pastFirstStream = true;
            source.awaitInput(decoder, 1);
            if (decoder.avail_in > 0) startDecoder();
        } else if (status == BZ_DATA_ERROR_MAGIC && pastFirstStream) {
            endDecoder();
        } else {
            failDecoding(status);
        }
    }
}

StringBuffer::StringBuffer(const char* text)
    : BufferUtil(const_cast<char*>(text), static_cast<int32_t>(std::strlen(text))) {}

bool str_ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<BufferUtil> BufferUtilOpenCompressed(const std::string& path, InputWatcher* watcher) {
    if (path.size() > 3 && str_ends_with(path, ".bz2")) return std::make_unique<BZ2StreamBuffer>(path, watcher);
    return std::make_unique<GZStreamBuffer>(path, watcher);
}
