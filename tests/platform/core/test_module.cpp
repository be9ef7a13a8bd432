// A small module for the module-loading tests: one constant and one piece of static state,
// which shows whether two loads share one instance.
extern "C" {

__attribute__((visibility("default"))) int CoreTestAnswer() { return 42; }

__attribute__((visibility("default"))) int CoreTestCounter() {
    static int calls = 0;
    return ++calls;
}

} // extern "C"
