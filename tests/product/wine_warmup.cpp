// wine_warmup.cpp - started once before the Windows tests so that Wine is ready for them.
int main() {
    return 0;
}
