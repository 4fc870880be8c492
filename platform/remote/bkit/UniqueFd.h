/*
 * A file descriptor that is closed when its owner goes out of scope.
 */
#pragma once

#include <unistd.h>

namespace bkit::remote {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fFd(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    int Get() const { return fFd; }
    bool IsValid() const { return fFd >= 0; }
    // Gives the descriptor up; the caller closes it.
    int Release()
    {
        int fd = fFd;
        fFd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fFd >= 0) {
            close(fFd);
        }
        fFd = fd;
    }

private:
    int fFd = -1;
};

} // namespace bkit::remote
