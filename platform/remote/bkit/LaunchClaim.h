/*
 * LaunchClaim: one running application per signature and user.
 *
 * The claim is an exclusive lock (flock) on a file of the roster folder named after the
 * signature ("<escaped signature>.claim"), taken without waiting before the application
 * registers. Of several copies that start at once exactly one gets it, where looking the
 * signature up in the roster would let each of them find none; and the kernel drops the lock
 * when its descriptor closes, so a copy that crashed leaves no claim behind. The file itself
 * stays; it holds nothing.
 */
#pragma once

#include <SupportDefs.h>

namespace bkit::remote {

class LaunchClaim {
public:
    LaunchClaim() = default;
    // Releases the claim when held.
    ~LaunchClaim();
    LaunchClaim(const LaunchClaim&) = delete;
    LaunchClaim& operator=(const LaunchClaim&) = delete;

    // Takes the claim for the signature: B_OK when this object holds it now (or held it
    // already), B_NAME_IN_USE when another process (or another claim of this one) holds it,
    // another error, explained on stderr, when the roster folder or the file cannot be used.
    status_t Take(const char* signature);
    // Gives the claim up; another copy can take it at once.
    void Release();
    bool IsHeld() const { return fFd >= 0; }

private:
    int fFd = -1;
};

} // namespace bkit::remote
