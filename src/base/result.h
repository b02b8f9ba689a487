/*
 * Holds either a value or an error in the same storage, with a flag telling which of the two is
 * alive. Constructors set the flag, copies and moves follow the source's flag, and the accessors
 * check it before touching the storage. Callers test the object as a bool first; reading the wrong
 * side logs a critical message and yields a default-constructed object. The void and optional
 * forms reuse this with empty placeholder types.
 */
#pragma once

#include "base/asserts.h"

#include <new>
#include <type_traits>
#include <utility>

namespace FHX {

namespace detail {
    // Stands for the value of a Result<void, E>.
    struct NoResultData
    {
    };
    // The error type of an Optional: there is nothing to say beyond "no value".
    struct OptionalNoErrorData
    {
    };

    // What a misplaced accessor hands back after logging: a default value, so a
    // programming error never becomes undefined behaviour.
    template <typename T>
    const T &misplacedAccessDefault()
    {
        // Built on first use and shared by later calls for the same T, so accessors can return
        // references to it; T needs a default constructor.
        static const T fallback{};
        return fallback;
    }
}

template <typename T, typename Error>
class Result
{
    // Union members are not constructed or destroyed automatically, so the code below does both by
    // hand, guided by _isError.
    union {
        T _result;
        Error _error;
    };
    bool _isError;

public:
    Result(T value)
        : _result(std::move(value))
        , _isError(false)
    {
    }
    // Taking the error by value would make Result<QString, QString> ambiguous.
    Result(Error error)
        requires(!std::is_same_v<T, Error>)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    Result(Result &&other)
        : _isError(other._isError)
    {
        // Neither member is alive yet, so placement new builds one instead of assigning to it. The
        // source keeps its flag and a moved-from member, which its own destructor still ends.
        if (_isError) {
            new (&_error) Error(std::move(other._error));
        } else {
            new (&_result) T(std::move(other._result));
        }
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError) {
            new (&_error) Error(other._error);
        } else {
            new (&_result) T(other._result);
        }
    }

    Result &operator=(Result &&other)
    {
        // Destroying first lets the kind change, say from value to error. Self-assignment must be
        // skipped, since destroy() would end the very object to be moved from.
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(std::move(other._error));
            } else {
                new (&_result) T(std::move(other._result));
            }
        }
        return *this;
    }

    Result &operator=(const Result &other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(other._error);
            } else {
                new (&_result) T(other._result);
            }
        }
        return *this;
    }

    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }

    const T &operator*() const &
    {
        FHX_ASSERT(!_isError);
        if (_isError) {
            return detail::misplacedAccessDefault<T>();
        }
        return _result;
    }

    // Chosen for temporaries: returns by value, so the result does not refer into an object about
    // to vanish.
    T operator*() &&
    {
        FHX_ASSERT(!_isError);
        if (_isError) {
            return detail::misplacedAccessDefault<T>();
        }
        return std::move(_result);
    }

    const T *operator->() const
    {
        FHX_ASSERT(!_isError);
        if (_isError) {
            return &detail::misplacedAccessDefault<T>();
        }
        return &_result;
    }

    const T &get() const
    {
        FHX_ASSERT(!_isError);
        if (_isError) {
            return detail::misplacedAccessDefault<T>();
        }
        return _result;
    }

    const Error &error() const &
    {
        FHX_ASSERT(_isError);
        if (!_isError) {
            return detail::misplacedAccessDefault<Error>();
        }
        return _error;
    }

    Error error() &&
    {
        FHX_ASSERT(_isError);
        if (!_isError) {
            return detail::misplacedAccessDefault<Error>();
        }
        return std::move(_error);
    }

private:
    void destroy()
    {
        if (_isError) {
            _error.~Error();
        } else {
            _result.~T();
        }
    }
};

template <typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    // Default construction means success here, whereas in Optional it means no value.
    Result()
        : Result(detail::NoResultData{})
    {
    }
};

// A value or nothing; return {} for "nothing".
template <typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;

    Optional()
        : Optional(detail::OptionalNoErrorData{})
    {
    }
};

} // namespace FHX
