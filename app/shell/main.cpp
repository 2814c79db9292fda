// Program entry of softdial. Start-up and the component runtime arrive with the shell.
int main() { return 0; }
