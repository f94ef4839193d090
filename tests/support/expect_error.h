/*
 * Runs a statement as a lambda inside a function that turns every outcome into a gtest assertion
 * result, so a mismatch is reported as a non-fatal failure and the test goes on.
 */
#pragma once

// Checks that a statement raises an error of one type with one message, and
// names any other outcome (no error, another type, another message).

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

// The lambda captures by reference, so the statement can change the caller's locals, but a
// `return` in it leaves only the lambda.
#define EXPECT_THROW_MSG(statement, error_type, message)                                           \
    EXPECT_PRED_FORMAT2(                                                                           \
        ::testing_support::raisesWithMessage<error_type>, [&] { statement; }, message)

namespace testing_support {

// The unnamed parameter takes the source text of the message argument, which gtest's predicate
// format passes as well.
template <class Error, class Statement>
::testing::AssertionResult raisesWithMessage(const char* statementText, const char*,
                                             Statement statement, std::string_view message) {
    try {
        statement();
    } catch (const Error& error) {
        // Compares the characters, not the pointers, since one side is a string_view.
        if (error.what() == message) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << statementText << " raised \"" << error.what()
                                             << "\", expected \"" << message << '"';
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << statementText << " raised another error type ("
                                             << typeid(error).name() << "): " << error.what();
    } catch (...) {
        return ::testing::AssertionFailure() << statementText << " raised a non-standard error";
    }
    return ::testing::AssertionFailure() << statementText << " raised no error";
}

} // namespace testing_support
