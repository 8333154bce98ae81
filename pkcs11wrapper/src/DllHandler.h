#ifndef VELKA_DLLHANDLER_H
#define VELKA_DLLHANDLER_H

// Binds the core when the wrapper is loaded and closes it at unload.
class DllHandler
{
public:
    DllHandler();
    ~DllHandler();
    DllHandler(const DllHandler&) = delete;
    DllHandler& operator=(const DllHandler&) = delete;
};

#endif
