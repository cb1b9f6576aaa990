// Everything a class file needs to bind C++ classes, enums and functions to Python.
#pragma once

#include "python/bind.h"
#include "python/borrow.h"
#include "python/class_spec.h"
#include "python/convert.h"
#include "python/enum_class.h"
#include "python/errors.h"
#include "python/eval.h"
#include "python/gil.h"
#include "python/module.h"
#include "python/once_cell.h"
#include "python/panic.h"
#include "python/ref.h"
#include "python/registration.h"
#include "python/type_object.h"
