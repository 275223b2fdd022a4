/*
 * Opening splits the pattern, opens the folder and steps to the first match, so a caller reads
 * current_match before calling next. The directory stream and its latest entry hold the position
 * between calls.
 */
#include "glob.h"

#include <dirent.h>
#include <fnmatch.h>

namespace glob {

struct glob_impl {
    std::string file_pattern;
    DIR* dir = nullptr;
    // Points into storage owned by dir: the next readdir may overwrite it and closedir frees it.
    struct dirent* dir_entry = nullptr;
};

glob::glob(const std::string& pattern) : impl_(new glob_impl) { open(pattern); }

glob::~glob() {
    close();
    delete impl_;
}

bool glob::open(const std::string& pattern) {
    close();
    std::string folder = ".";
    std::string file_pattern = pattern;
    std::string::size_type slash = pattern.rfind('/');
    if (slash != std::string::npos) {
        folder = pattern.substr(0, slash);
        file_pattern = pattern.substr(slash + 1);
    }
    impl_->file_pattern = file_pattern;
    if (folder.empty()) return false;
    impl_->dir = opendir(folder.c_str());
    if (impl_->dir == nullptr) return false;
    return next();
}

void glob::close() {
    if (impl_->dir != nullptr) closedir(impl_->dir);
    impl_->dir = nullptr;
    impl_->dir_entry = nullptr;
}

bool glob::next() {
    if (impl_->dir == nullptr) return false;
    // The null stored at the folder's end is what makes is_valid false.
    while ((impl_->dir_entry = readdir(impl_->dir)) != nullptr) {
        if (fnmatch(impl_->file_pattern.c_str(), impl_->dir_entry->d_name,
                    FNM_CASEFOLD | FNM_PERIOD | FNM_NOESCAPE) == 0)
            return true;
    }
    return false;
}

bool glob::is_valid() const { return impl_->dir != nullptr && impl_->dir_entry != nullptr; }

std::string glob::current_match() const {
    return is_valid() ? std::string(impl_->dir_entry->d_name) : std::string();
}

}  // namespace glob
