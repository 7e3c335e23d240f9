// The pool of writers.
#include <gtest/gtest.h>
