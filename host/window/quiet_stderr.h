#pragma once
namespace host {

// Standard error shut while a library probes for devices: it prints its own complaints, and one
// line of ours says what matters.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace host
