#pragma once

// Stands in for a process-wide core object (logger, settings, PIN key).
class CProbeSingleton
{
public:
    static CProbeSingleton& getInstance();
    int value = 0;
};
