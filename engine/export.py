def run(project_dir, flags):
    raise NotImplementedError
