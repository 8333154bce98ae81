/*
 * Declares a syslog writer whose lifetime opens and closes the log, with printf-style methods for
 * three severities and one for plain text.
 */
#ifndef VELKA_LOGEVENT_H
#define VELKA_LOGEVENT_H

// The few user-relevant events the engine sends to the system log.
class LogEvent
{
public:
    enum Type
    {
        Error = 0,
        Warning = 1,
        Information = 2
    };

    LogEvent();
    virtual ~LogEvent();

    void Open();
    void Close();

    // The attribute counts the hidden this pointer as argument 1, so format is 2 and the variable
    // arguments start at 3.
    int WriteErrorEvent(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    int WriteWarningEvent(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    int WriteInformationEvent(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void Write(Type type, const char* text);

    static const char* const kIdentity;
};

#endif
