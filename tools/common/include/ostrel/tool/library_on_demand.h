// A shared library a tool opens the first time it needs it, rather than
// at every start: a render that resamples nothing and plays no MIDI file
// neither maps nor binds the libraries that do (and those they bring).
// One thread looks functions up: a function-local static's initialiser,
// which the language runs once, is the place.
#pragma once

#include <string>

namespace ostrel {

class LibraryOnDemand {
public:
    // `file` is the library's name as the dynamic loader finds it
    // ("libsoxr.so.0"). Nothing is opened yet.
    explicit LibraryOnDemand(const char* file) : file(file) {}

    // The function `name` into `function`, the library opened on the first
    // call (and kept open); false where either is missing, which
    // missing() then says.
    template <class Function>
    bool find(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(lookUp(name));
        return function != nullptr;
    }
    const std::string& missing() const { return trouble; }

private:
    void* lookUp(const char* name);

    const char* file;
    void* handle = nullptr;
    std::string trouble;
};

}  // namespace ostrel
