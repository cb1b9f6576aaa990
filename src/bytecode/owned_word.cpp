/*
 * Takes and gives back the counts behind value words, ignoring words that carry none.
 */
#include "bytecode/owned_word.h"

#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

namespace morvel::compiler {

using values::Value;

void retain_word(Value word) {
    if (!word.is_counted()) return;
    (void)values::value_clone(word);
}

void release_word(Value word) {
    if (!word.is_counted()) return;
    if (word.is_struct()) {
        // The registry is looked up at release time, so a struct word must go while its own
        // registry is current.
        if (values::StructRegistry* registry = values::vm_thread_context().structs)
            (void)values::struct_registry_decref(*registry, word.index());
        return;
    }
    (void)values::value_drop(word);
}

}  // namespace morvel::compiler
