// Folder matcher: walks the entries of one folder whose names match a shell
// wildcard pattern ("folder/pattern"; a pattern without '/' means ".").
// Letter case is ignored, hidden names need a literal '.', and backslash is
// an ordinary character.
#pragma once

#include <string>

namespace glob {

struct glob_impl;

class glob {
public:
    explicit glob(const std::string& pattern);
    ~glob();
    glob(const glob&) = delete;
    glob& operator=(const glob&) = delete;

    bool open(const std::string& pattern);
    void close();
    // Moves to the next match; false when there is none.
    bool next();
    bool is_valid() const;
    std::string current_match() const;

private:
    glob_impl* impl_;
};

}  // namespace glob
