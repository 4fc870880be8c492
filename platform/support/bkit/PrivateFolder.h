/*
 * PrivateFolder: a folder that only its user can change, checked before it is trusted.
 *
 * The rule: a real folder (not a symbolic link), owned by the effective user, with none of the
 * caller's forbidden mode bits set (group and others may not write it, or may not reach it at
 * all), created with mode 0700 when it is missing. The folder is examined without following a
 * link, then opened without following one, and what was opened must be the very folder that
 * was examined, so that nobody can swap it in between. Open() says what is wrong as a Finding
 * and prints nothing: each caller words the refusal for its own user.
 */
#pragma once

#include <string>
#include <sys/types.h>

namespace bkit {

class PrivateFolder {
public:
    enum class Fault {
        kNone,
        kCannotCreate,        // mkdir failed (error).
        kCannotExamine,       // lstat failed (error).
        kSymbolicLink,        // The path is a symbolic link.
        kNotAFolder,          // Something else than a folder is there.
        kOtherOwner,          // owner: who owns it.
        kOpenToOthers,        // mode: its permission bits.
        kCannotOpen,          // open failed (error).
        kCannotExamineOpened, // fstat of the opened folder failed (error).
        kChanged,             // What was opened is not what was examined.
    };

    struct Finding {
        Fault fault = Fault::kNone;
        int error = 0;
        uid_t owner = 0;
        mode_t mode = 0;
    };

    // Creates the folder when it is missing and create is true (mode 0700; its parent must
    // exist), checks it, and opens it. Returns a descriptor of the folder (transfer full: the
    // caller closes it), or -1 with *finding saying what is wrong. forbiddenMode holds the
    // permission bits that must be clear (022: nobody else may write it; 077: nobody else may
    // reach it).
    static int Open(const std::string& path, bool create, mode_t forbiddenMode, Finding* finding);

    // The folder a program keeps its state in: $XDG_STATE_HOME/name when that is an absolute
    // path, else $HOME/.local/state/name; empty when neither is set. Whoever starts the program
    // finds it by this one rule.
    static std::string StateFolder(const std::string& name);
};

} // namespace bkit
