// Buffered byte input for the DIMACS readers: files (plain, gzip, bzip2) are
// read in fixed blocks, texts in memory are read in place.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../../FrameworkInterface/pyexceptions.h"

// A block stays in the core's own cache while it is scanned: the system's
// copy into a larger one pushes out the data of the solver the clauses go
// into, and the copy itself then writes to memory.
constexpr int32_t BUFFER_SIZE = 0x10000;
// Input read between two looks for signals, at each of which the interpreter
// lock is offered to other threads: more often, a load next to a busy thread
// would wait for the lock more often.
constexpr int64_t POLL_INTERVAL_BYTES = 0x80000;
// Bytes of storage after a block, so that a scan in place may read a whole
// machine word at any byte up to the one after the block's closing NUL.
constexpr int32_t BLOCK_PADDING = 8;

// Value of the current byte once the input is exhausted.
constexpr int END_OF_INPUT = -1;

// A file that opened but whose content could not be read to its end: a read
// error, a truncated or damaged archive. Never taken for a shorter input.
class FileReadException : public BrantelException {
public:
    FileReadException(const std::string& path, const std::string& reason)
        : msg("Could not read file: " + path + " (" + reason + ")") {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

// Told of every block a file reader is about to read and of every system
// call that a signal interrupted; it may throw to end the read.
class InputWatcher {
public:
    virtual void poll() = 0;

protected:
    ~InputWatcher() = default;
};

// A file that could not be opened, with the system's reason.
class FileOpenException : public FileException {
public:
    FileOpenException(const std::string& path, const std::string& reason)
        : FileException(path), msg("Could not open file: " + path + " (" + reason + ")") {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class BufferUtil {
public:
    virtual ~BufferUtil() = default;

    // The current byte as 0..255, or END_OF_INPUT.
    int operator*() const { return pos < size ? static_cast<unsigned char>(buf[pos]) : END_OF_INPUT; }

    virtual BufferUtil& operator++() = 0;

    // The 1-based line of the current byte. Lines end at a line feed, at a
    // CRLF and at a carriage return alone.
    int64_t lineNumber() const;

    // Whether the byte after every block is a NUL byte, followed by padding,
    // so that a scan of the block in place stops there without checking its
    // bounds at each byte.
    static constexpr bool BLOCKS_END_WITH_NUL = false;

    // The unread bytes of the current block, [blockCursor(), blockEnd()).
    const unsigned char* blockCursor() const { return reinterpret_cast<const unsigned char*>(buf) + pos; }
    const unsigned char* blockEnd() const { return reinterpret_cast<const unsigned char*>(buf) + size; }
    // Makes `next`, a byte before blockEnd(), the current byte.
    void moveWithinBlock(const unsigned char* next) {
        pos = static_cast<int32_t>(next - reinterpret_cast<const unsigned char*>(buf));
    }

protected:
    BufferUtil(char* buffer, int32_t length) : buf(buffer), pos(0), size(length) {}

    // Called before the buffer is overwritten, so that line numbers survive it.
    void countLinesOfBlock();
    // Polls `watcher` before a block is read once POLL_INTERVAL_BYTES have
    // been read since it was last polled, and before the first block.
    void pollBeforeBlock(InputWatcher* watcher) {
        if (watcher == nullptr || unpolledBytes < POLL_INTERVAL_BYTES) return;
        unpolledBytes = 0;
        watcher->poll();
    }
    // Puts the NUL byte after the block just read, and zeros in the padding
    // after it, which a scan in place may read (the storage has room for both).
    // The storage is not cleared beforehand: that would touch every page of a
    // block buffer that a small file never fills.
    void endBlockWithNul() { std::memset(buf + size, 0, 1 + BLOCK_PADDING); }

    char* buf;
    int32_t pos;
    int32_t size;
    int64_t linesBefore = 0;  // line ends in the blocks already left
    int64_t unpolledBytes = POLL_INTERVAL_BYTES;  // read since the watcher was polled
    bool carriageReturnCarried = false;  // the block left last ended with a carriage return

private:
    // Whether the carriage return that ended the block left last ends a line,
    // seen from the current block.
    int carriedLineEnd() const { return carriageReturnCarried && (size <= 0 || buf[0] != '\n'); }
};

// A pipe, a FIFO or a terminal, read by the reader itself rather than by a
// compression library's file functions: those lose what they had read when
// a signal cuts a read short, so a timer's tick would end the load with a
// read error. Here the read is made again once the watcher's handlers ran.
class StreamInput {
public:
    StreamInput(const std::string& file_path, InputWatcher* input_watcher) : path(file_path), watcher(input_watcher) {}
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Takes `descriptor` over: it is closed with this input, even when taking
    // it throws.
    void take(int descriptor);
    bool atEnd() const { return ended; }
    // Bytes of the stream into `out`, at most `room`: 0 only at its end.
    int32_t readSome(char* out, int32_t room);
    // Reads until `wanted` bytes wait before `decoder` (a zlib or bzip2
    // stream: its next_in and avail_in) or the stream ends.
    template <class Decoder>
    void awaitInput(Decoder& decoder, unsigned wanted) {
        while (decoder.avail_in < wanted && !ended) {
            if (decoder.avail_in > 0) std::memmove(pending.get(), decoder.next_in, decoder.avail_in);
            decoder.next_in = reinterpret_cast<decltype(decoder.next_in)>(pending.get());
            decoder.avail_in += static_cast<unsigned>(
                readSome(pending.get() + decoder.avail_in, BUFFER_SIZE - static_cast<int32_t>(decoder.avail_in)));
        }
    }

private:
    std::string path;
    InputWatcher* watcher;
    int fd = -1;
    bool ended = false;
    std::unique_ptr<char[]> pending;  // read and not yet taken by the decoder
};

// Any file whose name does not end in ".bz2": zlib reads gzip data and passes
// any other content through unchanged. A pipe, a FIFO or a terminal is a
// StreamInput, inflated through zlib's stream interface.
class GZStreamBuffer final : public BufferUtil {
public:
    explicit GZStreamBuffer(const std::string& path, InputWatcher* watcher = nullptr);
    ~GZStreamBuffer() override;

    static constexpr bool BLOCKS_END_WITH_NUL = true;

    GZStreamBuffer& operator++() override {
        if (++pos >= size) refill();
        return *this;
    }

private:
    // How the bytes of a stream are taken, once its first bytes are known.
    enum class Stream { Unknown, Copied, Inflated, Ended };

    void refill();
    int32_t refillFromFile();
    int32_t refillFromStream();
    int32_t inflateInto(char* out, int32_t room);
    std::string withoutPath(const std::string& reason) const;

    std::string path;
    InputWatcher* watcher;
    gzFile in;
    std::unique_ptr<char[]> storage;
    // For a stream (`in` null): its input and the inflater over it.
    StreamInput source;
    Stream stream = Stream::Unknown;
    z_stream inflater{};
    bool inflaterReady = false;
};

// Files whose name ends in ".bz2". Concatenated bzip2 streams are read one
// after the other, as the bzip2 tools do; bytes after the last stream that do
// not start another one are ignored. A pipe, a FIFO or a terminal is a
// StreamInput, decoded through bzip2's stream interface.
class BZ2StreamBuffer final : public BufferUtil {
public:
    explicit BZ2StreamBuffer(const std::string& path, InputWatcher* watcher = nullptr);
    ~BZ2StreamBuffer() override;

    static constexpr bool BLOCKS_END_WITH_NUL = true;

    BZ2StreamBuffer& operator++() override {
        if (++pos >= size) refill();
        return *this;
    }

private:
    void refill();
    void refillFromFile();
    void refillFromStream();
    void openStream(void* unused, int unusedLength);
    void closeStream();
    void startDecoder();
    void endDecoder();
    [[noreturn]] void fail(const std::string& reason);
    // For any decoder error but a failed read: memory, no bzip2 data, a
    // stream cut short, damaged data.
    [[noreturn]] void failDecoding(int error);

    std::string path;
    InputWatcher* watcher;
    FILE* file;
    BZFILE* inbz;
    bool pastFirstStream;  // what follows a finished stream may be trailing bytes
    std::unique_ptr<char[]> storage;
    // For a stream (`file` null): its input and the decoder over it.
    StreamInput source;
    bz_stream decoder{};
    bool decoderReady = false;
};

// A text in memory, read in place (it must outlive the reader).
class StringBuffer final : public BufferUtil {
public:
    explicit StringBuffer(const char* text);
    StringBuffer(const char* text, int32_t length) : BufferUtil(const_cast<char*>(text), length) {}

    StringBuffer& operator++() override {
        ++pos;
        return *this;
    }
};

bool str_ends_with(const std::string& text, const std::string& suffix);

// Opens a file reader chosen by the file name; throws FileException when the
// file cannot be opened and FileReadException when its first block is damaged.
// The watcher, when given, is polled while the file opens and at every block.
std::unique_ptr<BufferUtil> BufferUtilOpenCompressed(const std::string& path, InputWatcher* watcher = nullptr);
