// The proof file of a plug-in. The solver libraries write their proofs
// through a FILE* and look at no result, so a full disk or a file-size
// limit would cut the proof without a word; this file remembers the first
// failed write and refuses every later one, so that no proof goes on past
// a hole.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "pyexceptions.h"

class ProofWriteException : public BrantelException {
public:
    ProofWriteException(const std::string& path, int error)
        : msg("Could not write the proof file: " + path + " (" + std::strerror(error) + ")") {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class ProofFile {
public:
    // Creates or truncates the file; throws FileException when it cannot.
    explicit ProofFile(const char* path) : path(path), state(new State) {
        state->descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (state->descriptor < 0) throw FileException(path);
        cookie_io_functions_t functions{};
        functions.write = &ProofFile::writeAll;
        functions.close = &ProofFile::closeDescriptor;
        stream_ = fopencookie(state.get(), "w", functions);
        if (stream_ == nullptr) {
            ::close(state->descriptor);
            throw FileException(path);
        }
    }

    ProofFile(const ProofFile&) = delete;
    ProofFile& operator=(const ProofFile&) = delete;

    ~ProofFile() {
        if (!state->closed) std::fclose(stream_);
    }

    // The stream the library writes to, and may close.
    std::FILE* stream() const { return stream_; }

    // Makes what the library wrote reach the file, unless the library has
    // closed the stream already, and throws ProofWriteException when any
    // write failed.
    void checkWritten() const {
        if (!state->closed) std::fflush(stream_);
        if (state->error != 0) throw ProofWriteException(path, state->error);
    }

    // Closes the file, unless the library has, and throws as checkWritten.
    void finish() {
        if (!state->closed) std::fclose(stream_);
        if (state->error != 0) throw ProofWriteException(path, state->error);
    }

private:
    struct State {
        int descriptor = -1;
        int error = 0;
        bool closed = false;
    };

    static ssize_t writeAll(void* cookie, const char* data, size_t size) {
        State* state = static_cast<State*>(cookie);
        if (state->error != 0) return -1;
        size_t written = 0;
        while (written < size) {
            ssize_t step = ::write(state->descriptor, data + written, size - written);
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) {
                state->error = step < 0 ? errno : EIO;
                return -1;
            }
            written += static_cast<size_t>(step);
        }
        return static_cast<ssize_t>(size);
    }

    static int closeDescriptor(void* cookie) {
        State* state = static_cast<State*>(cookie);
        state->closed = true;
        if (::close(state->descriptor) != 0 && state->error == 0) state->error = errno;
        return state->error == 0 ? 0 : -1;
    }

    std::string path;
    // Apart from the object, so that the stream's functions find it when
    // the library closes the stream.
    std::unique_ptr<State> state;
    std::FILE* stream_ = nullptr;
};
